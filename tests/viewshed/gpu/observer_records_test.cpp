// An observer group's device records at the layout the program reports:
// each field of the record and of its observer, packed at the record size
// without perimeters; with perimeters, each record's vertices from the
// next 16-byte boundary, the record offsets kept, padding zero.
#include "gpu_fixture.h"

#include "GPZUFunctions/viewshed/op/ObserverDeviceRecords.h"
#include "platform/host/data/shape.h"

namespace {

using gputest::At;
using gputest::Emulated;

// Builds an observer whose numbers mostly follow from oid and the record number, so that a field
// written to the wrong place or taken from the wrong record shows as a wrong value.
std::shared_ptr<Observer> MakeObserver(double x, double y, int32_t oid, int records) {
  GPZUViewshed::ParameterUnitsInput units;
  units.horizontalFactor = 1.0;
  GPZUViewshed::ObserverParameters p = GPZUViewshed::ObserverParameters::Convert(units);
  auto o = Observer::FromFeature(quorGeometryPoint, {{{x, y, 0}}}, oid, p);
  o->observerOffset = 1.5 * oid, o->surfaceOffset = 2.5 * oid;
  o->innerRadius = 3.5 * oid, o->outerRadius = 4.5 * oid;
  o->horizontalStartAngle = 5.5, o->horizontalEndAngle = 6.5;
  o->verticalUpperAngle = 7.5, o->verticalLowerAngle = -8.5;
  // The parity makes the two flags opposite: oid 1 has only the inner radius in 3D, oid 2 only the
  // outer. Swapped flag bytes would fail.
  o->innerRadiusIs3D = oid % 2 == 1, o->outerRadiusIs3D = oid % 2 == 0;
  o->tallyCode = static_cast<uint8_t>(oid + 3);
  // Drops whatever records the feature gave, so the count is exactly the one asked for.
  o->records.clear();
  for (int k = 0; k < records; ++k) {
    ZuGP::ObserverPointRecord r;
    // Observer 1 gets 10 and 11, observer 2 gets 20, so no two records share a value in the same
    // field.
    const double v = oid * 10 + k;
    r.position = {v + 0.1, v + 0.2, v + 0.3};
    r.radial = {v + 0.4, v + 0.5, v + 0.6};
    r.normal = {v + 0.7, v + 0.8, v + 0.9};
    r.geographic = {v + 0.01, v + 0.02};
    // Quarters and three quarters are exact in float, so the cast loses nothing.
    r.column = static_cast<float>(v + 0.25), r.row = static_cast<float>(v + 0.75);
    r.elevation = static_cast<float>(v * 2);
    o->records.push_back(r);
  }
  return o;
}

// Two observers with two records and one, three in all. The tests rely on this order: the third
// record is the second observer's first.
struct Group {
  std::shared_ptr<Observers::ObserverGroup> group;
  Group() {
    EarthModel earth;
    std::vector<std::shared_ptr<Observer>> observers = {MakeObserver(1, 1, 1, 2), MakeObserver(2, 2, 2, 1)};
    group = Observers::ObserverGroup::FromPart({{0, 0}, {5, 0}, {5, 5}, {0, 5}, {0, 0}}, observers, earth);
    // MakeObserver leaves groupIndex alone, so this must run before the records are staged and
    // compared.
    group->IndexObserverPoints();
  }
};

// Checks one staged record, at being its first byte. The offsets are written out and not taken
// from the layout, so a wrong table cannot confirm itself. The vertex count at 172 is left to the
// tests, as it depends on the perimeters.
void ExpectRecord(const unsigned char* at, const Observer& o, const ZuGP::ObserverPointRecord& r) {
  // Of the three vectors only outer components are read: X at 24 and Z at 40 leave room for just
  // one double between them.
  EXPECT_EQ(At<double>(at, 24), r.position.X);
  EXPECT_EQ(At<double>(at, 40), r.position.Z);
  EXPECT_EQ(At<double>(at, 48), r.radial.X);
  EXPECT_EQ(At<double>(at, 88), r.normal.Z);
  EXPECT_EQ(At<double>(at, 0), r.geographic.X);
  EXPECT_EQ(At<double>(at, 8), r.geographic.Y);
  EXPECT_EQ(At<float>(at, 160), r.elevation);
  EXPECT_EQ(At<float>(at, 16), r.column);
  EXPECT_EQ(At<float>(at, 20), r.row);
  EXPECT_EQ(At<double>(at, 96), o.observerOffset);
  EXPECT_EQ(At<double>(at, 104), o.surfaceOffset);
  EXPECT_EQ(At<double>(at, 112), o.innerRadius);
  EXPECT_EQ(At<double>(at, 120), o.outerRadius);
  EXPECT_EQ(At<double>(at, 128), o.horizontalStartAngle);
  EXPECT_EQ(At<double>(at, 136), o.horizontalEndAngle);
  EXPECT_EQ(At<double>(at, 144), o.verticalUpperAngle);
  EXPECT_EQ(At<double>(at, 152), o.verticalLowerAngle);
  EXPECT_EQ(at[168], o.innerRadiusIs3D ? 1 : 0);
  EXPECT_EQ(at[169], o.outerRadiusIs3D ? 1 : 0);
  EXPECT_EQ(at[170], o.tallyCode);
  EXPECT_EQ(At<int32_t>(at, 164), r.groupIndex);
}

TEST(ObserverRecords, PackedAtTheRecordSizeWithoutPerimeters) {
  Emulated<uint16_t> gpu;
  Group g;
  Observers::ObserverGroupMarshaller m(*g.group);
  auto buffer = m.Marshal(gpu.context);
  // Without perimeters the stride is constant, so record k starts at 192 * k.
  ASSERT_EQ(buffer->Size(), 3u * 192u);
  std::vector<unsigned char> image(buffer->Size());
  gpu.context->ReadBuffer(buffer, 0, image.size(), image.data());
  int k = 0;
  for (const auto& o : g.group->GetObservers())
    for (const auto& r : o->records) {
      ExpectRecord(image.data() + 192 * k, *o, r);
      EXPECT_EQ(At<uint32_t>(image.data() + 192 * k, 172), 0u);
      EXPECT_EQ(At<uint32_t>(image.data() + 192 * k, 176), 0u);  // padding and device fields zero
      ++k;
    }
  EXPECT_EQ(k, 3);
  // A constant stride needs no offset table; only staging with perimeters fills it.
  EXPECT_TRUE(m.GetStagedRecordOffsets().empty());
}

TEST(ObserverRecords, PerimetersFollowTheirRecordsOnSixteenByteBoundaries) {
  Emulated<int32_t> gpu;
  Group g;
  g.group->stagePerimeters = true;
  // The first record has a ring of 5 vertices, the second none, the third 3.
  auto& first = g.group->GetObservers()[0]->records;
  auto& second = g.group->GetObservers()[1]->records;
  quor::ComPtr<IGeometry> ring5, ring3;
  ASSERT_EQ(quor::data::CreateShape(quorGeometryPolygon, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}}, false, nullptr,
                                    ring5.put()),
            S_OK);
  ASSERT_EQ(quor::data::CreateShape(quorGeometryPolyline, {{{7, 8}, {9, 10}, {11, 12}}}, false, nullptr, ring3.put()),
            S_OK);
  // Perimeters are set before the marshaller is made and the records are staged. The first
  // observer's second record keeps none, which covers a record without vertices between two that
  // have them.
  first[0].perimeter = ring5;
  second[0].perimeter = ring3;
  Observers::ObserverGroupMarshaller m(*g.group);
  const std::vector<unsigned char> image = m.StageRecords();
  // 192 is a multiple of 16: the vertices follow at once.
  const std::vector<uint32_t> offsets = m.GetStagedRecordOffsets();
  // A vertex is two doubles, 16 bytes. The records start at 0, at 192 + 80 = 272 and at 272 + 192
  // = 464; the last one's three vertices end at 464 + 192 + 48 = 704, the image size checked next.
  ASSERT_EQ(offsets, (std::vector<uint32_t>{0, 192 + 5 * 16, 192 + 5 * 16 + 192}));
  ASSERT_EQ(image.size(), 3u * 192 + 8 * 16);
  EXPECT_EQ(At<uint32_t>(image.data(), 172), 5u);
  // Byte 208 is the X of the second vertex (1, 0), byte 232 below the Y of the third vertex (1,
  // 1). Together they pin the vertex stride and the order of X and Y.
  EXPECT_EQ(At<double>(image.data(), 192 + 16 + 0), 1.0);
  EXPECT_EQ(At<double>(image.data(), 192 + 32 + 8), 1.0);
  EXPECT_EQ(At<uint32_t>(image.data() + offsets[1], 172), 0u);
  EXPECT_EQ(At<uint32_t>(image.data() + offsets[2], 172), 3u);
  EXPECT_EQ(At<double>(image.data(), offsets[2] + 192 + 32), 11.0);
  EXPECT_EQ(At<double>(image.data(), offsets[2] + 192 + 40), 12.0);
  int k = 0;
  for (const auto& o : g.group->GetObservers())
    for (const auto& r : o->records) ExpectRecord(image.data() + offsets[k++], *o, r);
}

// A record size that is not a multiple of 16 pads before the vertices.
TEST(ObserverRecords, PaddingBeforeVerticesWhenTheRecordSizeIsNotAligned) {
  Emulated<uint16_t> gpu;
  ZuGP::ObserverRecordLayout saved = ZuGP::ObserverLayout();
  // ObserverLayout gives access to the shared table itself, so the marshaller made below works
  // with the new size. 200 is 12 * 16 + 8, which leaves 8 bytes to pad. The field offsets stay as
  // they are.
  ZuGP::ObserverLayout().size = 200;
  Group g;
  g.group->stagePerimeters = true;
  quor::ComPtr<IGeometry> ring;
  ASSERT_EQ(quor::data::CreateShape(quorGeometryPolyline, {{{7, 8}, {9, 10}}}, false, nullptr, ring.put()), S_OK);
  g.group->GetObservers()[0]->records[0].perimeter = ring;
  Observers::ObserverGroupMarshaller m(*g.group);
  const std::vector<unsigned char> image = m.StageRecords();
  // The first record pads to 208 and adds two vertices, so the second starts at 240. That one has
  // no perimeter yet still takes 208 bytes, which puts the third at 448.
  EXPECT_EQ(m.GetStagedRecordOffsets(), (std::vector<uint32_t>{0, 208 + 32, 240 + 208}));
  EXPECT_EQ(At<double>(image.data(), 208), 7.0);
  // The bytes between the end of the record and its first vertex must be zero.
  for (int i = 200; i < 208; ++i) EXPECT_EQ(image[i], 0) << i;
  ZuGP::ObserverLayout() = saved;
}

}  // namespace
