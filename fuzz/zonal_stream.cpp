// The zonal partial-results stream, which the distributed road reads from
// other processes: any bytes are loaded or refused, never read past their
// end; a stream that loads writes back as the same bytes; a stream made
// from cells and then damaged in one byte is refused or reads back whole.
#include "fuzz_text.h"
#include "platform/tessel/zonal_engine.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::string why;
  if ((data[0] & 1) == 0) {
    // The bytes as a stream of their own.
    Zu::ZonalOpImpl loaded;
    if (FAILED(loaded.LoadTemp(data + 1, size - 1, &why))) {
      gpzu::fuzz::Check(!why.empty(), "a refused stream gives no reason");
      return 0;
    }
    std::vector<uint8_t> again;
    gpzu::fuzz::Check(SUCCEEDED(loaded.SaveTemp(&again)), "a loaded stream cannot be saved");
    gpzu::fuzz::Check(again == std::vector<uint8_t>(data + 1, data + size), "a loaded stream saves otherwise");
    return 0;
  }
  // A partial result made from cells: statistics, NoData rule and value
  // type from the first bytes, then one cell per two bytes.
  const uint32_t bits = (static_cast<uint32_t>(data[1]) << 3 | data[2] >> 5) & 0x7FE;
  Zu::ZonalOpImpl made(bits ? bits : 2u, (data[2] & 1) != 0);
  if (FAILED(made.SetValueType((data[2] & 2) != 0, &why))) return 0;
  for (size_t i = 4; i + 1 < size; i += 2)
    made.AddCell(static_cast<int8_t>(data[i]) % 16, static_cast<int8_t>(data[i + 1]) / 4.0, (data[i + 1] & 1) != 0);
  std::vector<uint8_t> stream;
  if (FAILED(made.SaveTemp(&stream))) return 0;
  Zu::ZonalOpImpl whole;
  gpzu::fuzz::Check(SUCCEEDED(whole.LoadTemp(stream.data(), stream.size(), &why)), "a saved stream is refused");
  std::vector<uint8_t> back;
  gpzu::fuzz::Check(SUCCEEDED(whole.SaveTemp(&back)) && back == stream, "a saved stream reads back otherwise");
  // One byte damaged, or the stream cut short.
  std::vector<uint8_t> damaged = stream;
  const size_t at = data[3] % damaged.size();
  if (data[3] & 0x80)
    damaged.resize(at);
  else
    damaged[at] ^= static_cast<uint8_t>(1u << (data[3] & 7));
  Zu::ZonalOpImpl hurt;
  if (SUCCEEDED(hurt.LoadTemp(damaged.data(), damaged.size(), &why))) {
    std::vector<uint8_t> read;
    gpzu::fuzz::Check(SUCCEEDED(hurt.SaveTemp(&read)) && read == damaged, "a damaged stream loads as another");
  }
  return 0;
}
