// --import-eq and --save-preset of kelva25-process.

#include "cli/eq_import.h"

#include "app/equalizer/BandModel.h"
#include "app/presets/Presets.h"

namespace kv::cli {

// Fills record and the report before the rate test, so both are set even when the outcome is exit
// code 1. The options change only after every test has passed.
ImportOutcome ResolveImport(Options& opt, int32_t rate, kv::presets::PresetRecord& record) {
  ImportOutcome out;
  kv::presets::EqImport imp;
  std::string error;
  if (!kv::presets::ReadEqImportFile(opt.importEq, imp, error)) {
    out.exitCode = 2;
    out.message = error;
    return out;
  }
  // Without a bank to save to, the name comes from the file's path.
  const std::string name = opt.saveBank.empty() ? kv::presets::ImportPresetName(opt.importEq)
                                                : kv::presets::Utf8ToLatin1(opt.saveName);
  kv::presets::MapEqImport(imp, rate, name);
  out.report = kv::presets::ImportReport(imp);
  record = imp.record;
  // The steps of a stored preset, so that the preset saved from it later
  // gives the very same bands.
  kv::eq::BandModel model;
  kv::eq::ControlState controls;
  kv::eq::ResetBands(model, controls, rate);
  // ApplyPreset runs only if the rate test gave no reason; a reason from either ends the import.
  std::string why = kv::presets::CheckPresetRate(record, rate);
  if (why.empty()) why = kv::presets::ApplyPreset(model, controls, record, rate);
  if (!why.empty()) {
    out.exitCode = 1;
    out.message = opt.importEq + ": " + why;
    return out;
  }
  TakeModelBands(opt, model, opt.sequence + 1, "--import-eq");
  if (!opt.volumeGiven) opt.volumeDb = imp.volumeDb;
  return out;
}

// Takes record by value, so the renaming stays in this copy. The bank file is written only at the
// end, after the name was found free.
ImportOutcome SaveImportedPreset(const Options& opt, kv::presets::PresetRecord record) {
  ImportOutcome out;
  kv::presets::Bank bank;
  std::string error;
  if (!kv::presets::ReadBank(opt.saveBank, bank, error, true)) {
    out.exitCode = 3;
    out.message = error;
    return out;
  }
  const std::string name = kv::presets::Utf8ToLatin1(opt.saveName);
  kv::presets::SetName(record, name);
  // The result is an index, so 0 is already a match and only a negative value means the name is
  // free.
  if (kv::presets::FindPreset(bank, name) >= 0) {
    out.exitCode = 1;
    out.message = "--save-preset: the preset bank " + opt.saveBank + " already holds a preset named " +
                  kv::presets::TrimmedName(opt.saveName) +
                  "; choose another name, or delete it in the presets dialog first.";
    return out;
  }
  bank.Records.push_back(record);
  // Needs the record already appended: in a bank that held 4 presets the new one has index 4.
  kv::presets::InsertListEntry(bank, bank.Records.size() - 1);
  bank.Modified = true;
  if (!kv::presets::WriteBank(opt.saveBank, bank, error)) {
    out.exitCode = 3;
    out.message = error;
  }
  return out;
}

}  // namespace kv::cli
