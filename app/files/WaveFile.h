// The WAV file routines of Kelvara: the facts of the current sound file, the
// header reader, the working copy's header and INFO chunk writers, and the
// processing of a whole file into a new one (ProcessFile), shared by the
// program's Process command and kelva25-process. Qt-free.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "eqcalc/response.h"

namespace kv::files {

// The facts of one sound file.
struct SoundFileInfo {
  // Bytes of sample data that are read: the data chunk's size field, or, when
  // the file ends sooner (written to a pipe, cut short), the whole frames it
  // holds.
  int32_t DataBytes = 0;
  int16_t BitsPerSample = 0;  // from the fmt chunk
  int32_t SampleRate = 44100; // samples per second per channel
  int16_t Channels = 2;       // 1 mono, 2 stereo
  // Byte offset of the first sample from the start of the file. 32 bits wide,
  // so data that starts past byte 32767 is read where it is.
  int32_t DataOffset = 0;
  int32_t SampleFrames = 0;   // derived by UpdateFileFacts
  float LengthSeconds = 0.0f; // derived by UpdateFileFacts
  // The data chunk's size field as the file states it; more than DataBytes
  // when the file ends sooner.
  uint32_t ClaimedDataBytes = 0;
};

// Bytes per frame as the writer and UpdateFileFacts count them: (2 for 16
// bits, else 1) x (2 for stereo, else 1).
int32_t BytesPerFrame(const SoundFileInfo& info);

enum class HeaderStatus {
  kOk,
  kCannotOpen,      // the file cannot be opened or read, or is no regular file
  kNotWave,         // no RIFF/WAVE signature
  kTruncated,       // the file ends inside the header
  kNoFormat,        // no usable fmt chunk
  kNoData,          // no data chunk behind the fmt chunk
  kNotPcm,          // compressed or floating-point samples
  kEmptyData,       // the data chunk holds no whole frame
  kTooLarge,        // the samples end past byte 2147483647
  kUnsupported,     // a channel count other than mono or stereo, known from the format alone
};

struct HeaderResult {
  HeaderStatus status = HeaderStatus::kOk;
  int32_t formatTag = 0;     // the fmt chunk's format tag (the sub-format's for extensible)
  uint64_t fileBytes = 0;    // length of what was read
  uint32_t claimedBytes = 0; // the data chunk's size field
  uint64_t dataOffset = 0;   // offset of the first sample byte
  uint64_t dataBytes = 0;    // bytes of samples read (see SoundFileInfo::DataBytes)
  uint32_t sampleRate = 0;   // the fmt chunk's rate as stated (SoundFileInfo's saturates)
  // kCannotOpen: the system's reason ("No such file or directory"), or what
  // kind of file it is when it is no regular file.
  std::string openReason;
  // kUnsupported: the refusal (CheckSoundFile's text).
  std::string refusal;
};

// A user-facing text for a header failure (empty for kOk).
std::string HeaderMessage(const HeaderResult& r);

// Parses a RIFF/WAVE header by the rules the preview plays by. SampleRate
// saturates at 2147483647 (a stated rate is unsigned), so a huge rate reads
// as too high rather than as negative; HeaderResult::sampleRate keeps it. (kv::riff's WAV
// walk): the first "fmt " chunk, the first "data" chunk behind it however
// many chunks stand between, each padded to an even size; the RIFF size is
// not used. On failure `info` keeps what was read so far; the derived fields
// are not touched (UpdateFileFacts does that).
HeaderResult ParseWaveHeader(const uint8_t* data, size_t size, SoundFileInfo& info);

// Reads the header of the file at path into info, then runs UpdateFileFacts
// when it succeeded (observer may be null).
class FileFactsObserver;
HeaderResult ReadWaveHeader(const std::string& path, SoundFileInfo& info,
                            FileFactsObserver* observer = nullptr);

// When the data chunk claims more than the file holds: one line saying how
// much is read, for a warning; else empty.
std::string DataSizeWarning(const SoundFileInfo& info);

// Checks that the program can process the file, in the order the program
// asks: 16 bits, at least 16000 Hz, mono or stereo. Returns the message, or
// empty when the file is processable.
std::string CheckSoundFile(const SoundFileInfo& info);
extern const char* const kMsg16Bit;    // "Kelvara supports only professional 16-bit soundfiles"
extern const char* const kMsgRate;     // "Sample rate must be greater (or equal) than 16000 Hz"
extern const char* const kMsgChannels; // our refusal of more than two channels

// Told whenever UpdateFileFacts has derived the facts of a file; the file
// information window is one.
class FileFactsObserver {
 public:
  virtual ~FileFactsObserver() = default;
  virtual void FileFactsChanged(const SoundFileInfo& info, const std::string& path) = 0;
};

// SampleFrames = DataBytes / bytes per frame, rounded half to even;
// LengthSeconds = SampleFrames / SampleRate in single precision (kept when
// SampleRate is 0). Then tells the observer, if any.
void UpdateFileFacts(SoundFileInfo& info, const std::string& path, FileFactsObserver* observer);

// The 44-byte header of a working copy: PCM, the channels, rate, bits and
// DataBytes of info, and a RIFF size that counts the INFO chunk for an
// engineer text of engineer.size() bytes.
std::string WaveHeaderBytes(const SoundFileInfo& info, std::string_view engineer);
// The LIST/INFO chunk (software, date MM-DD-YYYY, engineer).
std::string InfoChunkBytes(std::string_view engineer, const std::tm& date);
// Today's local date, for InfoChunkBytes.
std::tm LocalDateToday();

// Writes the 44-byte header of a working copy at the start of path (the file
// is created or truncated): PCM, the channels, rate, bits and DataBytes of
// info, and a RIFF size that counts the INFO chunk that WriteInfoChunk will
// add for an engineer text of engineer.size() bytes. Returns false on failure.
bool WriteWaveHeader(const std::string& path, const SoundFileInfo& info, std::string_view engineer);

// Writes the LIST/INFO chunk (software, date MM-DD-YYYY, engineer) at offset
// 44 + DataBytes of path. date: the local date to store. Returns false on failure.
bool WriteInfoChunk(const std::string& path, const SoundFileInfo& info, std::string_view engineer,
                    const std::tm& date);
// The same with today's local date.
bool WriteInfoChunk(const std::string& path, const SoundFileInfo& info, std::string_view engineer);

// The band state a process filters with: the coefficient set (element i of
// b0..a2 designed for band i) and each band's gain.
struct BandState : eqcalc::CoefficientSet {
  int16_t gains[5] = {};  // effective gains in dB; 0 = band inactive
};

enum class ProcessStage { kScanning, kProcessing };

// Progress of ProcessFile: the stage, and the bar's right edge (pixels, up to
// 133), the block about to be read and the block count of that stage.
class ProcessObserver {
 public:
  virtual ~ProcessObserver() = default;
  virtual void Progress(ProcessStage stage, int32_t right, int32_t k, int32_t blocks) = 0;
};

struct ProcessRequest {
  std::string source;        // file read (its facts in info)
  std::string target;        // file written: created or truncated (unless targetFd is given)
  // When >= 0: the file is written here instead, strictly in order from the
  // descriptor's position (header, samples, INFO chunk; no seek, so a FIFO or
  // a character device will do). The caller keeps and closes it.
  int targetFd = -1;
  SoundFileInfo info;        // the source's facts
  BandState bands;
  double masterGainDb = 0.0; // the plain flow's gain
  bool normalize = false;    // the normalising flow: scan, then filter with the scan's gain
  double normalizeDb = 0.0;  // the peak level of the normalising flow, -3 .. 0
  // The loudness flow (in place of both): scan the result's integrated
  // loudness and true peak, then filter with the gain that puts the loudness
  // at loudnessLufs (-40 .. -5), lowered to keep the true peak at or below
  // truePeakDbtp (-9 .. 0).
  bool loudness = false;
  double loudnessLufs = -16.0;
  double truePeakDbtp = -1.0;
  int meterThreads = 0;  // the loudness scan's meter threads (0: one a usable core, at most 16)
  std::string engineer;      // engineer text of the INFO chunk
  ProcessObserver* observer = nullptr;
  // When given and set (from any thread), the run stops before its next
  // block: kStopped, the target incomplete.
  const std::atomic<bool>* stop = nullptr;
};

// kSourceError: the source cannot be opened or positioned at its data.
// kReadError: a read of the source failed, or it ended before its data size
// (it shrank while it was processed); the target is incomplete.
// kTargetError: the target cannot be written (targetErrno says why).
// kSameFile: source and target are one file (checked by device and inode);
// nothing is written.
// kNoLoudness: the loudness flow found silence or too little sound to gate;
// nothing is written.
// kStopped: ProcessRequest::stop was set; the target is incomplete.
enum class ProcessStatus { kOk, kSourceError, kReadError, kTargetError, kSameFile, kNoLoudness, kStopped };

// The volume of the loudness flow, from the result's figures at 0 dB: the
// gain that puts its integrated loudness at the target, lowered to keep its
// true peak at or below the ceiling (kv::files::DecideLoudnessGain).
struct LoudnessDecision {
  bool measurable = false;      // false: silence or too short; no gain
  double gainDb = 0.0;
  bool ceilingDecided = false;  // the true-peak ceiling lowered the gain
  double reachedLufs = 0.0;     // the integrated loudness the gain gives
  double truePeakDbtp = 0.0;    // the true peak it gives
};

struct ProcessResult {
  ProcessStatus status = ProcessStatus::kOk;
  int targetErrno = 0;     // kTargetError: the system's reason, when one is known
  int32_t clips = 0;       // clipped samples of the filtering run
  double scanGainDb = 0.0; // the normalising flow's gain (also the loudness flow's)
  LoudnessDecision loudness;  // the loudness flow's decision
  int32_t dataBytes = 0;   // sample bytes written
};

// What the Process command does around the offline run: the target's header,
// the scan for the normalising flow, the filtering, the INFO chunk. The data
// size is taken down to whole frames, so the written file is consistent.
// Every byte is written in order: the sizes are known before the run, and
// the offline run appends straight to the target's descriptor, so a FIFO or
// a device can be the target; a failed write's errno comes back in the result.
ProcessResult ProcessFile(const ProcessRequest& req);

// True when both paths name one existing file (same device and inode), also
// through links or another spelling of the path.
bool SameFile(const std::string& a, const std::string& b);
extern const char* const kMsgSameFile;  // "Input File and Output are the same."

// "Distortion has occured (N samples out of range). Please, decrease the value of volume slider"
std::string DistortionMessage(int32_t clips);

}  // namespace kv::files
