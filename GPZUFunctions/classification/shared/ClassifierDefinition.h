#pragma once
// The trainers' writers of the classifier definition file: the common part
// every trainer writes, the statistics, the byte strings of a model, the
// support vector model, and each trainer's whole file. Keys go into an
// ordered JSON object in the order the file fixes, and the document is
// saved complete or not at all (pixmere's definition file).
#include "platform/pixmere/classifier_definition.h"

#include <functional>

namespace ZuClassify {

using pixmere::BandRange;
using pixmere::ClassifierClassRecord;
using pixmere::ClassifierDefinition;
using pixmere::IsoClusterParams;
using pixmere::Json;
using pixmere::MlcClassStats;
using pixmere::RandomTreesParams;
using pixmere::SvmModelRecord;
using pixmere::Base64UrlDecode;
using pixmere::Base64UrlEncode;
using pixmere::Base64UrlStrings;
using pixmere::DefinitionFilePath;
using pixmere::kMaxStringSize;
using pixmere::ReadClassifierDefinition;
using pixmere::SaveDefinitionFile;

// Writes the segment-attribute keys into the definition object.
using UsedAttributesWriter = std::function<HRESULT(Json& definition)>;

// What every trainer's file has in common. inputs: exactly three paths
// (training samples, raster 1, raster 2); an input without a path is empty.
struct DefinitionCommon {
  std::wstring path;
  bool segmented = false;
  UsedAttributesWriter usedAttributes;
  std::vector<std::wstring> inputs{L"", L"", L""};
};

// ---- the common part

// Fills root with the root keys and a "Definitions" array of one definition
// object holding keys 1 to 7. E_FAIL, root untouched, for bands <= 0, no
// classes, or band ranges whose count differs from bands.
HRESULT WriteClassifierDefinitionHeader(Json& root, std::wstring_view classifier, bool segmented, int32_t bands,
                                        const UsedAttributesWriter& usedAttributes,
                                        const std::vector<ClassifierClassRecord>& classes,
                                        const std::vector<BandRange>& ranges);
// The definition object of a root the header filled.
Json& DefinitionObject(Json& root);
// "TrainingSampleFile", "Raster1", "Raster2": the file names of the
// non-empty paths. E_FAIL, nothing written, unless there are three.
HRESULT WriteTrainingInputNames(Json& definition, const std::vector<std::wstring>& paths);
// "MLC_Stats". E_FAIL for an empty list, a first record without means, or
// a record with a count below 1 or fewer means than the first.
HRESULT WriteMlcStats(Json& definition, const std::vector<MlcClassStats>& stats);
// "SizeOfByteArray", "MaxStringSizeUsed", "NumberOfStrings",
// "ByteArrayAsArrayOfStrings".
void WriteByteArrayAsStrings(Json& definition, std::span<const uint8_t> bytes);
void WriteSvmModel(Json& definition, const SvmModelRecord& model);

// ---- the four trainers' files. Each returns E_FAIL with the file untouched
// when its own checks fail, else writes the file at DefinitionFilePath(path)
// (returned in written).

HRESULT WriteIsoClusterDefinition(const DefinitionCommon& common, const IsoClusterParams& params,
                                  const std::vector<MlcClassStats>& clusters, const std::vector<BandRange>& ranges,
                                  std::wstring* written, std::wstring* error);
HRESULT WriteMaximumLikelihoodDefinition(const DefinitionCommon& common,
                                         const std::vector<ClassifierClassRecord>& classes,
                                         const std::vector<MlcClassStats>& stats,
                                         const std::vector<BandRange>& ranges, double crossValidationRate,
                                         std::wstring* written, std::wstring* error);
// importances: the forest's raw variable importances (none when it has
// none); normalized gets them divided by their sum (by 1.0 when the sum is
// not above 0).
HRESULT WriteRandomTreesDefinition(const DefinitionCommon& common, int32_t bands,
                                   const std::vector<ClassifierClassRecord>& classes, const RandomTreesParams& params,
                                   double crossValidationRate, int32_t numberTrees,
                                   const std::vector<double>& importances, std::span<const uint8_t> model,
                                   std::vector<double>* normalized, std::wstring* written, std::wstring* error);
HRESULT WriteSupportVectorDefinition(const DefinitionCommon& common,
                                     const std::vector<ClassifierClassRecord>& classes,
                                     const std::vector<BandRange>& ranges, int32_t maxNumSamplesPerClass,
                                     double crossValidationRate, const SvmModelRecord& model, std::wstring* written,
                                     std::wstring* error);

}  // namespace ZuClassify
