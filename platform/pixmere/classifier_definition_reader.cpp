// Reading a classifier definition file back: every key the classify engine
// relies on is checked for presence, type and size, so a file that was cut
// short or edited by hand fails with the key named instead of classifying
// with garbage.
#include "platform/pixmere/classifier_definition.h"

#include "platform/com/text.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <new>
#include <stdexcept>

namespace pixmere {

namespace {

// A fault of the document: the key (with its place) and what is wrong.
struct BadKey : std::runtime_error {
  // The message goes to what() and the place to key; ReadClassifierDefinition joins them into a
  // text such as: key "Definitions[0].Classifier" is missing.
  BadKey(std::string k, const std::string& what) : std::runtime_error(what), key(std::move(k)) {}
  std::string key;
};

// Wraps one JSON object together with its place in the document, so that each getter can name the
// faulty key in full. From the root, Item("Definitions", 0) has the place "Definitions[0]", its
// Item("Classes", 2) has "Definitions[0].Classes[2]", and Name("Red") on that adds ".Red". Only a
// reference to the object is held, so the parsed document must outlive every Reader made from it.
class Reader {
 public:
  explicit Reader(const Json& object, std::string place) : o_(object), place_(std::move(place)) {}

  bool Has(const char* key) const { return o_.contains(key); }
  const Json& Get(const char* key) const {
    // The const operator[] of the JSON library must not be given a key that is absent, so the key
    // is looked up with find, and a missing one becomes a BadKey.
    auto it = o_.find(key);
    if (it == o_.end()) throw BadKey(Name(key), "is missing");
    return *it;
  }
  int32_t Int(const char* key, int64_t lo = std::numeric_limits<int32_t>::min(),
              int64_t hi = std::numeric_limits<int32_t>::max()) const {
    const Json& v = Get(key);
    if (!v.is_number_integer()) throw BadKey(Name(key), "is not an integer");
    // An unsigned value above INT64_MAX would turn negative in get<int64_t>: 18446744073709551615
    // would read as -1 and could pass the range check. It is held at INT64_MAX instead, which lies
    // above the default upper bound and is refused.
    const int64_t x = v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)
                          ? INT64_MAX
                          : v.get<int64_t>();
    if (x < lo || x > hi)
      throw BadKey(Name(key), "holds " + std::to_string(x) + ", outside " + std::to_string(lo) + " to " +
                                  std::to_string(hi));
    // The cast loses nothing as long as lo and hi themselves lie within 32 bits; a caller that
    // passes wider bounds would break this.
    return static_cast<int32_t>(x);
  }
  double Number(const char* key) const { return AsNumber(Get(key), Name(key)); }
  bool Bool(const char* key) const {
    const Json& v = Get(key);
    if (!v.is_boolean()) throw BadKey(Name(key), "is not true or false");
    return v.get<bool>();
  }
  std::string Text(const char* key) const {
    const Json& v = Get(key);
    if (!v.is_string()) throw BadKey(Name(key), "is not a string");
    return v.get<std::string>();
  }
  const Json& Array(const char* key, size_t size = kAny) const {
    const Json& v = Get(key);
    if (!v.is_array()) throw BadKey(Name(key), "is not an array");
    // kAny, the largest size_t, switches the length check off, for arrays whose length no other
    // key fixes.
    if (size != kAny && v.size() != size)
      throw BadKey(Name(key), "holds " + std::to_string(v.size()) + " entries instead of " + std::to_string(size));
    return v;
  }
  std::vector<double> Numbers(const char* key, size_t size = kAny) const {
    std::vector<double> out;
    const Json& a = Array(key, size);
    for (size_t i = 0; i < a.size(); ++i) out.push_back(AsNumber(a[i], Name(key) + "[" + std::to_string(i) + "]"));
    return out;
  }
  std::vector<int32_t> Ints(const char* key, size_t size = kAny) const {
    std::vector<int32_t> out;
    const Json& a = Array(key, size);
    for (size_t i = 0; i < a.size(); ++i) {
      if (!a[i].is_number_integer() || a[i].get<int64_t>() < INT32_MIN || a[i].get<int64_t>() > INT32_MAX)
        throw BadKey(Name(key) + "[" + std::to_string(i) + "]", "is not a 32-bit integer");
      out.push_back(a[i].get<int32_t>());
    }
    return out;
  }
  Reader Item(const char* key, size_t index) const {
    const Json& a = Array(key);
    std::string place = Name(key) + "[" + std::to_string(index) + "]";
    if (!a[index].is_object()) throw BadKey(place, "is not an object");
    return Reader(a[index], place);
  }
  std::string Name(const char* key) const { return place_.empty() ? key : place_ + "." + key; }

  static constexpr size_t kAny = static_cast<size_t>(-1);

 private:
  static double AsNumber(const Json& v, const std::string& name) {
    if (!v.is_number()) throw BadKey(name, "is not a number");
    double d = v.get<double>();
    // Range limits, means and kernel values all pass through here, so arithmetic on them starts
    // from finite numbers. Integers in the file are accepted too and converted to double.
    if (!std::isfinite(d)) throw BadKey(name, "is not a finite number");
    return d;
  }

  const Json& o_;
  std::string place_;
};

std::wstring Wide(const std::string& s) { return quor::Utf8ToWide(s).value_or(std::wstring()); }

void ReadClasses(const Reader& d, int32_t count, ClassifierDefinition* out) {
  // Asking for exactly count entries ties the list to NumberClasses; a shorter or longer list is
  // refused before a record is read.
  const Json& list = d.Array("Classes", static_cast<size_t>(count));
  // A cell gets a class by its value: two classes of one value would be one.
  std::map<int32_t, size_t> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    Reader c = d.Item("Classes", i);
    ClassifierClassRecord r;
    r.ClassValue = c.Int("ClassValue");
    // emplace leaves the first entry in place when the value is already there, so at->second is
    // the index of the earlier class. If Classes[0] and Classes[3] both hold 7, the error is
    // raised on Classes[3] and names Classes[0].
    if (auto [at, fresh] = seen.emplace(r.ClassValue, i); !fresh)
      throw BadKey(c.Name("ClassValue"), "holds " + std::to_string(r.ClassValue) + ", the value of " +
                                             d.Name("Classes") + "[" + std::to_string(at->second) +
                                             "] too: every class has a value of its own");
    // The name may be absent, which leaves it empty, but a name that is present must convert. The
    // three colours are required, and their bounds make the casts to int16_t exact.
    if (c.Has("ClassName")) {
      auto name = quor::Utf8ToWide(c.Text("ClassName"));
      if (!name) throw BadKey(c.Name("ClassName"), "is not valid text");
      r.ClassName = *name;
    }
    r.Red = static_cast<int16_t>(c.Int("Red", INT16_MIN, INT16_MAX));
    r.Green = static_cast<int16_t>(c.Int("Green", INT16_MIN, INT16_MAX));
    r.Blue = static_cast<int16_t>(c.Int("Blue", INT16_MIN, INT16_MAX));
    out->classes.push_back(std::move(r));
  }
}

// Appends one statistics record for each class, with the features in the order of the means. The
// file stores only the upper triangle of the symmetric inverse covariance, and the full matrix is
// rebuilt from it here.
void ReadMlcStats(const Reader& d, size_t records, size_t bands, ClassifierDefinition* out) {
  const Json& list = d.Array("MLC_Stats", records);
  if (list.empty()) throw BadKey(d.Name("MLC_Stats"), "is empty");
  for (size_t i = 0; i < list.size(); ++i) {
    Reader s = d.Item("MLC_Stats", i);
    MlcClassStats r;
    r.count = s.Int("Count", 1);
    r.lnDet = s.Number("LnDet");
    r.means = s.Numbers("Means", bands);
    const size_t n = bands;
    // The triangle's length is checked before the n x n matrix is allocated, so a large band count
    // with little data behind it fails here and not in the allocation.
    std::vector<double> upper = s.Numbers("InvCovarMat", n * (n + 1) / 2);
    r.invCovar.assign(n * n, 0.0);
    size_t k = 0;
    // k walks the triangle row by row while each value is written to both mirrored cells. With n =
    // 3 the six values belong to (0,0), (0,1), (0,2), (1,1), (1,2), (2,2), so upper[4] goes to the
    // indexes 1 * 3 + 2 = 5 and 2 * 3 + 1 = 7.
    for (size_t a = 0; a < n; ++a)
      for (size_t b = a; b < n; ++b, ++k) r.invCovar[a * n + b] = r.invCovar[b * n + a] = upper[k];
    out->mlcStats.push_back(std::move(r));
  }
}

// Joins the model's base64url strings into one byte array. The byte size, the string length and
// the string count are first checked against each other, then against the strings themselves.
void ReadModelBytes(const Reader& d, ClassifierDefinition* out) {
  const int32_t size = d.Int("SizeOfByteArray", 0);
  const int32_t maxString = d.Int("MaxStringSizeUsed", 4);
  // Four characters carry three bytes, so a full string must be whole groups. The lower bound of 4
  // also keeps perString at 3 or more, and the division below never has a zero divisor.
  if (maxString % 4 != 0) throw BadKey(d.Name("MaxStringSizeUsed"), "is not a multiple of 4");
  const int32_t count = d.Int("NumberOfStrings", 0);
  const size_t perString = static_cast<size_t>(maxString) / 4 * 3;
  // The count must be the size divided by perString, rounded up. For 2000 bytes at 768 a string
  // that is (2000 + 767) / 768 = 3, and for 0 bytes it is 0.
  if (static_cast<size_t>(count) != (static_cast<size_t>(size) + perString - 1) / perString)
    throw BadKey(d.Name("NumberOfStrings"), "does not match SizeOfByteArray");
  const Json& strings = d.Array("ByteArrayAsArrayOfStrings", static_cast<size_t>(count));
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < strings.size(); ++i) {
    const std::string place = d.Name("ByteArrayAsArrayOfStrings") + "[" + std::to_string(i) + "]";
    if (!strings[i].is_string()) throw BadKey(place, "is not a string");
    const std::string& s = strings[i].get_ref<const std::string&>();
    if (s.size() > static_cast<size_t>(maxString)) throw BadKey(place, "is longer than MaxStringSizeUsed");
    if (!Base64UrlDecode(s, &bytes)) throw BadKey(place, "is not base64url text");
  }
  if (bytes.size() < static_cast<size_t>(size)) throw BadKey(d.Name("SizeOfByteArray"), "exceeds the bytes given");
  // The encoder fills its last group with zero bytes, which are cut off here. For 2000 bytes the
  // last string carries 464, encoded as 155 groups or 465 bytes, so 2001 bytes are decoded and one
  // is dropped.
  bytes.resize(static_cast<size_t>(size));
  out->model = std::move(bytes);
}

// Reads the support vector model into out->svm. The order matters: nr_class and total_sv come
// first, because the lengths demanded of the later arrays are computed from them.
void ReadSvmModel(const Reader& d, size_t bands, ClassifierDefinition* out) {
  SvmModelRecord& m = out->svm;
  // Turns a name into its index in the table, which is the code the record holds: "rbf" gives 2.
  // The count n has to match the table's length.
  auto code = [&](const char* key, const char* const* names, int n) {
    std::string t = d.Text(key);
    for (int i = 0; i < n; ++i)
      if (t == names[i]) return i;
    throw BadKey(d.Name(key), "\"" + t + "\" is not a known name");
  };
  m.svmType = code("svm_type", kSvmTypeNames, 5);
  m.kernelType = code("kernel_type", kKernelTypeNames, 5);
  const int32_t k0 = m.kernelType;
  // Only the keys that go with the kernel are demanded, and the other fields keep their defaults.
  // A sigmoid model must have gamma and coef0, while a linear one needs none of the four.
  if (k0 == kPolynomialKernel) m.degree = d.Int("degree");
  if (k0 == kPolynomialKernel || k0 == kRbfKernel || k0 == kSigmoidKernel) {
    m.gamma = d.Number("gamma");
    // A negative gamma turns the radial kernel's decay into growth past
    // any double: every decision value overflows.
    if (m.gamma < 0) {
      char text[32];
      // Seventeen significant digits show the value exactly enough to find it in the file;
      // std::to_string would print -1e-9 as -0.000000.
      std::snprintf(text, sizeof text, "%.17g", m.gamma);
      throw BadKey(d.Name("gamma"), std::string("holds ") + text + ", outside 0 or more");
    }
  }
  if (k0 == kPolynomialKernel || k0 == kRbfKernel) m.C = d.Number("costC");
  if (k0 == kPolynomialKernel || k0 == kSigmoidKernel) m.coef0 = d.Number("coef0");
  m.nrClass = d.Int("nr_class", 2, 1 << 16);
  m.totalSv = d.Int("total_sv", 1);
  const size_t k = static_cast<size_t>(m.nrClass);
  // One entry for each pair of classes: 4 classes give 4 * 3 / 2 = 6 values in rho, and in probA
  // and probB where present.
  const size_t pairs = k * (k - 1) / 2;
  m.rho = d.Numbers("rho", pairs);
  if (d.Has("label")) m.label = d.Ints("label", k);
  if (d.Has("probA")) m.probA = d.Numbers("probA", pairs);
  if (d.Has("probB")) m.probB = d.Numbers("probB", pairs);
  if (d.Has("nr_sv")) {
    m.nrSv = d.Ints("nr_sv", k);
    // A 64-bit sum, since up to 65536 counts of 32 bits each could overflow an int32_t.
    int64_t sum = 0;
    for (int32_t v : m.nrSv) sum += v;
    if (sum != m.totalSv) throw BadKey(d.Name("nr_sv"), "does not add up to total_sv");
  }
  const size_t l = static_cast<size_t>(m.totalSv);
  // Called for its check alone: SV must be an array of exactly total_sv entries before the loop
  // indexes it.
  d.Array("SV", l);
  // Every vector's coefficients are checked before the table is made, so
  // its size follows what the file holds, not what its counts claim.
  std::vector<std::vector<double>> coefficients;
  for (size_t v = 0; v < l; ++v) {
    Reader sv = d.Item("SV", v);
    coefficients.push_back(sv.Numbers("sv_coeff", k - 1));
    m.vectors.push_back(sv.Numbers("vector", bands == 0 ? Reader::kAny : bands));
  }
  m.svCoef.assign(k - 1, std::vector<double>(l, 0.0));
  // The file keeps the k - 1 coefficients with each vector, while the record has one row per
  // coefficient, so the table is transposed. With 3 classes and 2 vectors, {1, 2} and {3, 4}
  // become the rows {1, 3} and {2, 4}.
  for (size_t v = 0; v < l; ++v)
    for (size_t r = 0; r + 1 < k; ++r) m.svCoef[r][v] = coefficients[v][r];
}

// Checks the file's header keys, then fills the parts shared by all classifiers, then the section
// of the one named. The shared part has to come first: the class count and the feature count it
// yields set the array sizes demanded in the sections. Faults leave as exceptions, with out partly
// filled.
void ReadDefinition(const Json& root, ClassifierDefinition* out) {
  if (!root.is_object()) throw BadKey("(root)", "is not an object");
  Reader r(root, "");
  if (r.Int("QuorClassifierDefinitionFile") != 0) throw BadKey("QuorClassifierDefinitionFile", "is not 0");
  const int32_t version = r.Int("FileVersion");
  if (version != 3) throw BadKey("FileVersion", "is " + std::to_string(version) + ", not 3");
  if (r.Int("NumberDefinitions") != 1) throw BadKey("NumberDefinitions", "is not 1");
  r.Array("Definitions", 1);
  Reader d = r.Item("Definitions", 0);
  // A copy of the whole object, so it stays usable after root is gone; FeatureCount looks up
  // NumberAttributes in it.
  out->definition = r.Get("Definitions")[0];

  out->classifier = d.Text("Classifier");
  const bool iso = out->classifier == "IsoCluster", mlc = out->classifier == "MaximumLikelihood",
             rt = out->classifier == "RandomTrees", svm = out->classifier == "SupportVector";
  if (!iso && !mlc && !rt && !svm) throw BadKey(d.Name("Classifier"), "\"" + out->classifier + "\" is not a classifier");
  const int32_t classes = d.Int("NumberClasses", 1, 1 << 20);
  out->segmented = d.Bool("RasterIsSegmented");
  // NumberBands is not read for a segmented input, so numberBands stays 0 there.
  if (!out->segmented) out->numberBands = d.Int("NumberBands", 1, 1 << 16);
  ReadClasses(d, classes, out);
  // Iso cluster and support vector files must have both arrays. For the other two classifiers they
  // are optional, but one without the other is refused, because either key makes both required.
  const bool ranges = d.Has("Mins") || d.Has("Maxs") || iso || svm;
  if (ranges) {
    // For bands the length must equal NumberBands. For a segmented input the length of Mins is
    // taken as given, and Maxs then has to match it.
    std::vector<double> mins = d.Numbers("Mins", out->segmented ? Reader::kAny : static_cast<size_t>(out->numberBands));
    std::vector<double> maxs = d.Numbers("Maxs", mins.size());
    for (size_t i = 0; i < mins.size(); ++i) out->ranges.push_back({mins[i], maxs[i]});
  }
  if (d.Has("TrainingSampleFile")) out->trainingSampleFile = Wide(d.Text("TrainingSampleFile"));
  if (d.Has("Raster1")) out->raster1 = Wide(d.Text("Raster1"));
  if (d.Has("Raster2")) out->raster2 = Wide(d.Text("Raster2"));

  // The feature count: the bands, or for a segmented input the ranges (one
  // per used attribute) when the file has them.
  const size_t features = out->segmented ? out->ranges.size() : static_cast<size_t>(out->numberBands);
  if (iso) {
    out->iso.MaxNumClasses = d.Int("IsoParams_MaxNumClasses");
    out->iso.MaxNumIterations = d.Int("IsoParams_MaxNumIterations");
    out->iso.MaxNumMergesPerIteration = d.Int("IsoParams_MaxNumMergesPerIteration");
    out->iso.MaxMergeDistance = d.Number("IsoParams_MaxMergeDistance");
    out->iso.MinNumPointsPerCluster = d.Int("IsoParams_MinNumPointsPerCluster");
    out->iso.SkipFactor = d.Int("IsoParams_SkipFactor");
    ReadMlcStats(d, static_cast<size_t>(classes), features, out);
  } else if (mlc) {
    out->crossValidationRate = d.Number("CrossValidationRate");
    size_t n = features;
    if (out->segmented && n == 0) {
      // Without ranges the statistics themselves say how many features.
      Reader first = d.Item("MLC_Stats", 0);
      n = first.Array("Means").size();
    }
    ReadMlcStats(d, static_cast<size_t>(classes), n, out);
  } else if (rt) {
    out->randomTrees.MaxNumTrees = d.Int("MaxNumTrees");
    out->randomTrees.MaxTreeDepth = d.Int("MaxTreeDepth");
    out->randomTrees.MaxNumSamplesPerClass = d.Int("MaxNumSamplesPerClass");
    out->crossValidationRate = d.Number("CrossValidationRate");
    out->numberTrees = d.Int("NumberTrees", 0);
    // With no known feature count the list may have any length, since 0 as the demanded size would
    // accept only an empty one.
    if (d.Has("VariableImportance")) out->variableImportance = d.Numbers("VariableImportance", features ? features : Reader::kAny);
    ReadModelBytes(d, out);
  } else {
    out->maxNumSamplesPerClass = d.Int("MaxNumSamplesPerClass");
    out->crossValidationRate = d.Number("CrossValidationRate");
    ReadSvmModel(d, features, out);
    // The model's class count and the class table come from separate keys, so they are compared
    // once both have been read.
    if (static_cast<size_t>(out->svm.nrClass) != out->classes.size())
      throw BadKey(d.Name("nr_class"), "differs from NumberClasses");
  }
}

}  // namespace

// Reads the whole file into memory, parses it, and has ReadDefinition check and convert it. Each
// exception caught on the way becomes an HRESULT and an error text that starts with the path. An
// empty file opens normally and then fails in the parser as an incomplete document.
HRESULT ReadClassifierDefinition(const std::wstring& path, ClassifierDefinition* out, std::wstring* error) {
  if (!out) return E_POINTER;
  auto fail = [&](const std::wstring& why) {
    if (error) *error = path + L": " + why;
    return E_FAIL;
  };
  auto utf8 = quor::WideToUtf8(path);
  if (!utf8 || utf8->empty()) return fail(L"the path is not valid text");
  std::ifstream in(*utf8, std::ios::binary);
  if (!in) return fail(L"the classifier definition file cannot be opened");
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return fail(L"the classifier definition file cannot be read");

  // The last key the parser met, to say where a file was cut or broken.
  std::string lastKey;
  // The parser calls this for each event. Returning true keeps the element, so the callback only
  // watches and the document is built in full.
  auto track = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && parsed.is_string()) lastKey = parsed.get<std::string>();
    return true;
  };
  Json root;
  try {
    // parse_error derives from the library's general exception, so its handler must stand first;
    // in the other order the byte position would never be reported.
    root = Json::parse(buffer.str(), track);
  } catch (const nlohmann::json::parse_error& e) {
    std::wstring where = lastKey.empty() ? L"" : L" after key \"" + Wide(lastKey) + L"\"";
    return fail(L"not a complete JSON document" + where + L" (byte " + std::to_wstring(e.byte) + L")");
  } catch (const nlohmann::json::exception&) {
    // A number beyond the range of a double, say.
    std::wstring where = lastKey.empty() ? L"" : L" after key \"" + Wide(lastKey) + L"\"";
    return fail(L"holds a value that cannot be read" + where);
  } catch (const std::bad_alloc&) {
    if (error) *error = path + L": not enough memory to read the classifier definition";
    return E_OUTOFMEMORY;
  }
  // Filled locally and moved to *out only after every check has passed, so a failed read leaves
  // the caller's definition as it was.
  ClassifierDefinition d;
  try {
    ReadDefinition(root, &d);
  } catch (const BadKey& e) {
    return fail(L"key \"" + Wide(e.key) + L"\" " + Wide(e.what()));
  } catch (const nlohmann::json::exception& e) {
    return fail(L"not a classifier definition (" + Wide(e.what()) + L")");
  } catch (const std::bad_alloc&) {
    if (error) *error = path + L": not enough memory to read the classifier definition";
    return E_OUTOFMEMORY;
  }
  *out = std::move(d);
  return S_OK;
}

// Takes the definition object that ReadDefinition stored, so a segmented definition must carry it
// for NumberAttributes to be seen.
int32_t FeatureCount(const ClassifierDefinition& definition) {
  if (!definition.segmented) return definition.numberBands;
  const Json& d = definition.definition;
  // The const operator[] needs a key that exists, hence contains before it. When the key is absent
  // or not an integer, the number of ranges is used instead.
  if (d.is_object() && d.contains("NumberAttributes") && d["NumberAttributes"].is_number_integer()) {
    const int64_t n = d["NumberAttributes"].get<int64_t>();
    // An integer outside 1 to 65536 gives 0 and does not fall back to the ranges: NumberAttributes
    // 0 beside four ranges returns 0, not 4.
    return n >= 1 && n <= (1 << 16) ? static_cast<int32_t>(n) : 0;
  }
  return static_cast<int32_t>(definition.ranges.size());
}

}  // namespace pixmere
