// Dropping a sound file on the main window opens it. Only one local WAV file
// counts (by its name ending in .wav or .wave, or its RIFF/WAVE header), so
// that the Open command has something to say about it; anything else dropped
// is ignored, and the pointer shows that it would be.
#pragma once

#include <QMimeData>
#include <QWidget>
#include <functional>
#include <string>

namespace kv::shell {

// The path (native bytes) of the one WAV file that `data` carries; empty when
// it carries anything else (no file, several, a folder, a remote address,
// text).
std::string DroppedWaveFile(const QMimeData* data);

// Makes `window` (and every control on it) take drops of one WAV file, which
// go to `open`.
void AcceptWaveFileDrops(QWidget* window, std::function<void(const std::string&)> open);

}  // namespace kv::shell
