// kelva25-process --import-eq and --save-preset: a parametric-EQ text file
// mapped onto the bands at the input's rate through the very steps a stored
// preset takes (rate test, then the presets dialog's application), and the
// mapped bands stored as a preset of a bank.
#pragma once

#include <cstdint>
#include <string>

#include "app/presets/EqImport.h"
#include "cli/options.h"

namespace kv::cli {

struct ImportOutcome {
  int exitCode = 0;     // 0, or the exit code of the failure
  std::string message;  // the failure
  std::string report;   // the mapping report (ImportReport)
};

// Reads opt.importEq, maps it at rate (the preset named after the file, or
// --save-preset's name), applies it to every band and, unless --volume was
// given, sets the volume to the file's preamp. Keeps the mapped record in
// `record` for SaveImportedPreset. A file that cannot be read or is not in
// the format: exit code 2; a mapping the rate test refuses: 1.
ImportOutcome ResolveImport(Options& opt, int32_t rate, kv::presets::PresetRecord& record);

// Adds record under opt.saveName to the bank opt.saveBank (created when
// missing). A bank that already holds the name is left as it is: exit code
// 1; a bank that cannot be read or written: 3.
ImportOutcome SaveImportedPreset(const Options& opt, kv::presets::PresetRecord record);

}  // namespace kv::cli
