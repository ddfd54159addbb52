/*
 * Turns the registry tree into JSON text and back. serialize writes the roots that hold something,
 * going down through put_key and put_members into a growing Sink; parse_file checks the outer form
 * and hands each root to key_from_json, which calls itself for subkeys. Reading is strict: an
 * unknown or repeated member throws CorruptFile, since the next write would drop it unnoticed.
 * Values have a readable form and a hex form, and a change to either must be made in put_value and
 * value_from_json together.
 */
#include "platform/win/registry_tree.h"

#include "platform/com/text.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <optional>
#include <unordered_set>

namespace quor::registry_tree {
namespace {

using json = nlohmann::json;

constexpr const char* kFormat = "quor-registry";
// parse_file accepts this number alone, so raising it shuts out files written before.
constexpr int kVersion = 1;

std::string hex_of(const std::vector<uint8_t>& d) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(d.size() * 2);
  for (uint8_t b : d) {
    // The high half comes first: 0x3a gives '3', then 'a' for 10.
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

std::optional<std::vector<uint8_t>> bytes_of_hex(const std::string& s) {
  // An odd count would leave half a byte over. An empty text passes and gives an empty value.
  if (s.size() % 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = digit(s[2 * i]), lo = digit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

const char* type_name(DWORD t) {
  switch (t) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
  }
  // Null tells put_value to write the type as a number.
  return nullptr;
}

std::optional<DWORD> type_of_name(const std::string& n) {
  // A type listed here must have a name in type_name, as a string must not be compared with a null
  // pointer.
  for (DWORD t : {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD})
    if (n == type_name(t)) return t;
  return std::nullopt;
}

// The file is written by hand rather than through a JSON tree: a change
// rewrites the whole file, and registration makes thousands of changes.
class Sink {
 public:
  // buf_ is kept longer than the text written so far; n_ marks where the text ends, and what lies
  // beyond is filler.
  explicit Sink(size_t hint) : buf_(hint + 4096, '\0') {}
  void put(char c) {
    if (n_ == buf_.size()) grow(1);
    buf_[n_++] = c;
  }
  void put(std::string_view s) {
    if (buf_.size() - n_ < s.size()) grow(s.size());
    std::memcpy(&buf_[n_], s.data(), s.size());
    n_ += s.size();
  }
  void pad(size_t count) {
    if (buf_.size() - n_ < count) grow(count);
    std::memset(&buf_[n_], ' ', count);
    n_ += count;
  }
  std::string take() {
    // Cuts off the filler. The text is moved out, so the sink is spent after this.
    buf_.resize(n_);
    return std::move(buf_);
  }

 private:
  // Doubling keeps repeated growth cheap, and the sum covers a piece larger than that: 4096 bytes
  // with 5000 needed become 9096, not 8192.
  void grow(size_t need) { buf_.resize(std::max(buf_.size() * 2, buf_.size() + need)); }
  std::string buf_;
  size_t n_ = 0;
};

void put_escaped(Sink& out, uint32_t c) {
  static const char digits[] = "0123456789abcdef";
  if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
    out.put(static_cast<char>(c));
  } else if (c == '"' || c == '\\') {
    out.put('\\');
    out.put(static_cast<char>(c));
  } else if (c < 0x20) {
    const char esc[] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 15]};
    out.put(std::string_view(esc, sizeof esc));
  } else if (c < 0x800) {
    const char b[] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.put(std::string_view(b, 2));
  } else if (c < 0x10000) {
    const char b[] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                      static_cast<char>(0x80 | (c & 0x3F))};
    out.put(std::string_view(b, 3));
  } else {
    const char b[] = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                      static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.put(std::string_view(b, 4));
  }
}

// Names and texts were checked to be valid code points when they entered.
void put_json_string(Sink& out, std::wstring_view s) {
  out.put('"');
  for (wchar_t c : s) put_escaped(out, static_cast<uint32_t>(c));
  out.put('"');
}

// A string value in its readable form when it is exactly one terminated
// text of valid code points; anything else (no terminator, embedded NULs)
// is kept as hex, so the file holds every value byte for byte.
bool is_plain_text(const std::vector<uint8_t>& d) {
  constexpr size_t w = sizeof(wchar_t);
  // The shortest text is a lone terminator, so empty data is not a text and goes to hex.
  if (d.size() < w || d.size() % w) return false;
  size_t n = d.size() / w;
  for (size_t i = 0; i < n; ++i) {
    wchar_t c;
    // Copied out because the bytes need not be aligned for a wchar_t.
    std::memcpy(&c, d.data() + i * w, w);
    uint32_t u = static_cast<uint32_t>(c);
    // Refuses a NUL before the last place as well as a last place without one. With 4-byte
    // characters "Hi" is 12 bytes, and only the third character may be zero.
    if ((u == 0) != (i == n - 1)) return false;
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
  }
  return true;
}

void put_value(Sink& out, const Value& v) {
  out.put("{\"type\": ");
  if (const char* n = type_name(v.type)) {
    out.put('"');
    out.put(n);
    out.put('"');
  } else {
    out.put(std::to_string(v.type));
  }
  // A readable form needs data of exactly the right shape; a REG_DWORD of 3 bytes, for example,
  // falls through to hex.
  if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && is_plain_text(v.data)) {
    out.put(", \"data\": ");
    // Leaves out the terminator, which value_from_json puts back.
    std::wstring text(v.data.size() / sizeof(wchar_t) - 1, L'\0');
    std::memcpy(text.data(), v.data.data(), text.size() * sizeof(wchar_t));
    put_json_string(out, text);
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    uint32_t x;
    std::memcpy(&x, v.data.data(), 4);
    out.put(", \"data\": ");
    out.put(std::to_string(x));
  } else if (v.type == REG_QWORD && v.data.size() == 8) {
    uint64_t x;
    std::memcpy(&x, v.data.data(), 8);
    out.put(", \"data\": ");
    out.put(std::to_string(x));
  } else {
    out.put(", \"hex\": \"");
    out.put(hex_of(v.data));
    out.put('"');
  }
  out.put('}');
}

// Writes one section of a key and leaves an empty one out. Both calls for a key share first, so
// the second puts a comma in front only if the first wrote something.
template <class Map, class PutItem>
void put_members(Sink& out, std::string_view member, const Map& items, int depth, bool& first, PutItem put_item) {
  if (items.empty()) return;
  out.put(first ? "\n" : ",\n");
  first = false;
  out.pad(static_cast<size_t>(depth) + 1);
  out.put(member);
  out.put(": {");
  bool first_item = true;
  for (const auto& [name, item] : items) {
    out.put(first_item ? "\n" : ",\n");
    first_item = false;
    out.pad(static_cast<size_t>(depth) + 2);
    put_json_string(out, name);
    out.put(": ");
    put_item(item);
  }
  out.put('\n');
  out.pad(static_cast<size_t>(depth) + 1);
  out.put('}');
}

void put_key(Sink& out, const Key& k, int depth) {
  out.put('{');
  bool first = true;
  // A key at depth 1 has "keys" at 2 spaces and the names of its subkeys at 3, so those are
  // written with depth 3.
  put_members(out, "\"keys\"", k.keys, depth, first,
              [&](const std::unique_ptr<Key>& sub) { put_key(out, *sub, depth + 2); });
  put_members(out, "\"values\"", k.values, depth, first, [&](const Value& v) { put_value(out, v); });
  // A key with neither subkeys nor values stays "{}" on one line.
  if (!first) {
    out.put('\n');
    out.pad(static_cast<size_t>(depth));
  }
  out.put('}');
}

std::wstring name_from_json(const std::string& n, const std::string& where) {
  auto w = quor::Utf8ToWide(n);
  if (!w) throw CorruptFile{"name at " + where + " is not valid UTF-8"};
  return *w;
}

Value value_from_json(const json& j, const std::string& where) {
  if (!j.is_object()) throw CorruptFile{where + " is not an object"};
  Value v;
  auto t = j.find("type");
  if (t == j.end()) throw CorruptFile{where + " has no \"type\""};
  // Takes a name or a plain number, as put_value writes either. A number above 0xFFFFFFFF does not
  // fit a DWORD and is refused.
  if (t->is_string()) {
    auto ty = type_of_name(t->get<std::string>());
    if (!ty) throw CorruptFile{where + " has an unknown type \"" + t->get<std::string>() + "\""};
    v.type = *ty;
  } else if (t->is_number_unsigned() && t->get<uint64_t>() <= 0xFFFFFFFFu) {
    v.type = static_cast<DWORD>(t->get<uint64_t>());
  } else {
    throw CorruptFile{where + " has a malformed \"type\""};
  }
  auto data = j.find("data"), hex = j.find("hex");
  // The first test catches both forms or neither; the size then leaves no room for a third member.
  if ((data == j.end()) == (hex == j.end()) || j.size() != 2)
    throw CorruptFile{where + " needs \"type\" and one of \"data\" or \"hex\""};
  // Hex is accepted for every type and length, whereas "data" must fit its type.
  if (hex != j.end()) {
    std::optional<std::vector<uint8_t>> b;
    if (hex->is_string()) b = bytes_of_hex(hex->get<std::string>());
    if (!b) throw CorruptFile{where + " has a malformed \"hex\""};
    v.data = std::move(*b);
    return v;
  }
  if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && data->is_string()) {
    auto w = quor::Utf8ToWide(data->get<std::string>());
    if (!w) throw CorruptFile{where + " holds text that is not valid UTF-8"};
    // One character more than the text, for the NUL that the file leaves out: "Hi" fills 3
    // characters.
    v.data.resize((w->size() + 1) * sizeof(wchar_t));
    std::memcpy(v.data.data(), w->c_str(), v.data.size());
  } else if (v.type == REG_DWORD && data->is_number_unsigned() && data->get<uint64_t>() <= 0xFFFFFFFFu) {
    uint32_t x = static_cast<uint32_t>(data->get<uint64_t>());
    v.data.resize(4);
    std::memcpy(v.data.data(), &x, 4);
  } else if (v.type == REG_QWORD && data->is_number_unsigned()) {
    uint64_t x = data->get<uint64_t>();
    v.data.resize(8);
    std::memcpy(v.data.data(), &x, 8);
  } else {
    throw CorruptFile{where + " has \"data\" that does not fit its type"};
  }
  return v;
}

// Matches what split_path accepts, so that a key in the file can be reached by a path.
bool valid_key_name(std::wstring_view n) {
  return !n.empty() && n.size() <= kMaxKeyName && n.find(L'\\') == std::wstring_view::npos &&
         quor::WideToUtf8(n).has_value();
}

void key_from_json(const json& j, Key& k, const std::string& where) {
  if (!j.is_object()) throw CorruptFile{where + " is not an object"};
  for (const auto& [member, body] : j.items()) {
    if (member != "keys" && member != "values") throw CorruptFile{where + " has an unknown member \"" + member + "\""};
    if (!body.is_object()) throw CorruptFile{where + "." + member + " is not an object"};
  }
  if (auto ks = j.find("keys"); ks != j.end()) {
    for (const auto& [n, body] : ks->items()) {
      std::string at = where + "\\" + n;
      std::wstring name = name_from_json(n, at);
      if (!valid_key_name(name)) throw CorruptFile{"key name at " + at + " is not a valid key name"};
      auto sub = std::make_unique<Key>();
      key_from_json(body, *sub, at);
      // Names compare without regard to case, so "Foo" and "foo" collide here although JSON holds
      // them as two members.
      if (!k.keys.emplace(name, std::move(sub)).second)
        throw CorruptFile{"key " + at + " appears twice (names differ only in case)"};
    }
  }
  if (auto vs = j.find("values"); vs != j.end()) {
    for (const auto& [n, body] : vs->items()) {
      std::string at = where + " value \"" + n + "\"";
      std::wstring name = name_from_json(n, at);
      // An empty name is not refused here, unlike for keys, as it stands for the default value.
      if (name.size() > kMaxValueName) throw CorruptFile{at + " has too long a name"};
      if (!k.values.emplace(name, value_from_json(body, at)).second)
        throw CorruptFile{at + " appears twice (names differ only in case)"};
    }
  }
}

}  // namespace

// Fills the roots as it goes and may throw halfway, so the caller passes empty ones and discards
// them on CorruptFile.
void parse_file(const std::string& text, Key (&roots)[kRootCount]) {
  // One set of member names for each open object, the innermost last. The JSON library does not
  // report a repeated member, so repeats are caught here while parsing.
  std::vector<std::unordered_set<std::string>> seen;
  std::string duplicate;
  json::parser_callback_t cb = [&](int, json::parse_event_t ev, json& parsed) {
    if (ev == json::parse_event_t::object_start) {
      seen.emplace_back();
    } else if (ev == json::parse_event_t::object_end) {
      if (!seen.empty()) seen.pop_back();
    } else if (ev == json::parse_event_t::key && !seen.empty()) {
      const std::string& k = parsed.get_ref<const std::string&>();
      // The first repeat is kept and reported after parsing, so a syntax error takes precedence.
      if (!seen.back().insert(k).second && duplicate.empty()) duplicate = k;
    }
    return true;
  };
  json j;
  try {
    j = json::parse(text, cb);
  } catch (const json::exception& e) {
    throw CorruptFile{e.what()};
  }
  if (!duplicate.empty()) throw CorruptFile{"the member \"" + duplicate + "\" appears twice in one object"};
  if (!j.is_object()) throw CorruptFile{"the top level is not an object"};
  auto f = j.find("format");
  auto ver = j.find("version");
  if (f == j.end() || !f->is_string() || f->get<std::string>() != kFormat)
    throw CorruptFile{std::string("it does not say \"format\": \"") + kFormat + "\""};
  if (ver == j.end() || !ver->is_number_integer() || ver->get<int64_t>() != kVersion)
    throw CorruptFile{"its \"version\" is not " + std::to_string(kVersion)};
  for (const auto& [member, body] : j.items()) {
    if (member == "format" || member == "version") continue;
    int r = 0;
    while (r < kRootCount && member != kRootNames[r]) ++r;
    if (r == kRootCount) throw CorruptFile{"unknown top-level member \"" + member + "\""};
    key_from_json(body, roots[r], member);
  }
}

std::string serialize(const Key (&roots)[kRootCount], size_t size_hint) {
  Sink out(size_hint);
  out.put("{\n \"format\": \"");
  out.put(kFormat);
  out.put("\",\n \"version\": ");
  out.put(std::to_string(kVersion));
  for (int r = 0; r < kRootCount; ++r) {
    // An empty root is left out and comes back empty, as parse_file does not ask for any root to
    // be present.
    if (roots[r].keys.empty() && roots[r].values.empty()) continue;
    out.put(",\n \"");
    out.put(kRootNames[r]);
    out.put("\": ");
    put_key(out, roots[r], 1);
  }
  out.put("\n}\n");
  return out.take();
}

}  // namespace quor::registry_tree
