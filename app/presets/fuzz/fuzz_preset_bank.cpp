// Reads a bank from arbitrary bytes, then runs every listed record through
// the rate test at several rates, applies the survivors to a reset model and
// captures them again. Nothing may crash, and a record must encode back to
// the bytes it was decoded from.
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/presets/Presets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv::presets;
  Bank bank;
  std::string error;
  if (!ReadBankFromMemory(data, size, bank, error)) return 0;
  for (size_t i = 0; i < bank.Records.size(); ++i) {
    uint8_t bytes[kRecordBytes];
    EncodeRecord(bank.Records[i], bytes);
    if (std::memcmp(bytes, data + i * kRecordBytes, kRecordBytes) != 0) std::abort();
  }
  for (const ListEntry& e : bank.List) {
    for (int32_t rate : {8000, 22050, 44100, 96000}) {
      PresetRecord r = bank.Records[e.Index];
      const std::string refusal = CheckPresetRate(r, rate);
      kv::eq::BandModel m;
      kv::eq::ControlState c;
      kv::eq::ResetBands(m, c, rate);
      const std::string applied = ApplyPreset(m, c, r, rate);
      if (applied.empty()) {
        PresetRecord back;
        CaptureSettings(back, m, c);
        // A record that applies is a valid one once captured again.
        if (!CheckRecord(back).empty() && refusal.empty()) std::abort();
      }
    }
  }
  (void)FindPreset(bank, std::string(reinterpret_cast<const char*>(data), size < 40 ? size : 40));
  return 0;
}
