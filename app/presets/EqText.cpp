// Reading EQ files: the lines of the parametric form, the graphic-EQ line,
// the room-measurement export's header, and frequency/gain tables.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "app/presets/EqImport.h"
#include "app/presets/EqText.h"
#include "platform/text/plain_number.h"

namespace kv::presets {

using Kind = EqFilter::Kind;

// Works byte by byte and keeps the length, so positions found in the lowered text also hold in the
// original. The cast to unsigned char is required, as std::tolower is undefined for negative
// values, which bytes above 127 may be.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Returns a view into the caller's text, so that text must outlive it. A line of blanks alone
// comes back empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

// The words are views into s and live no longer than its text. Runs of blanks count as one
// separator, so no word is empty.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && Blank(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !Blank(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool Number(std::string_view s, double& out) { return kv::text::ParsePlainDecimal(s, out); }

// Expects the type in lower case and matches it whole. Whatever is not listed becomes kOther,
// which keeps the filter for the report but out of the curve.
Kind KindOf(const std::string& type) {
  if (type == "pk" || type == "peq" || type == "modal") return Kind::kPeak;
  if (type == "lsc" || type == "ls" || type == "lsq") return Kind::kLowShelf;
  if (type == "hsc" || type == "hs" || type == "hsq") return Kind::kHighShelf;
  if (type == "lp" || type == "lpq") return Kind::kLowPass;
  if (type == "hp" || type == "hpq") return Kind::kHighPass;
  if (type == "no") return Kind::kNotch;
  if (type == "bp") return Kind::kBandPass;
  if (type == "ap") return Kind::kAllPass;
  if (type == "none") return Kind::kNone;
  return Kind::kOther;
}

// The Q of a bandwidth of n octaves.
double QOfOctaves(double n) {
  // One octave gives 1.414 / 1 = 1.414, two give 2 / 3 = 0.667. n must be above 0, since r - 1
  // would otherwise be 0 or negative.
  const double r = std::pow(2.0, n);
  return std::sqrt(r) / (r - 1.0);
}

// "ON PK Fc 105 Hz Gain 3.6 dB Q 0.70" (after the colon). Empty on success,
// else why the line was not read.
std::string ParseFilter(std::string_view rest, EqFilter& f) {
  // Fills f while it reads, so after an error f is half written and must be thrown away, as
  // Reader::Filter does.
  const std::vector<std::string_view> w = Words(rest);
  if (w.empty()) return "no switch and type";
  const std::string state = Lower(w[0]);
  if (state != "on" && state != "off") return "its switch \"" + std::string(w[0]) + "\" is neither ON nor OFF";
  f.on = state == "on";
  // "OFF" alone is a valid line: the filter stays off with kind kOther and is later reported as
  // switched off.
  if (w.size() < 2) return f.on ? "no filter type" : std::string();
  f.typeName = std::string(w[1]);
  f.kind = KindOf(Lower(w[1]));
  bool haveFc = false;
  for (size_t i = 2; i < w.size(); ++i) {
    const std::string key = Lower(w[i]);
    if (key == "hz" || key == "db") continue;  // units after a value
    // The unit follows its value, so Fc has already been stored: "Fc 1.05 kHz" is read as 1.05 and
    // becomes 1050 here.
    if (key == "khz" && haveFc) {
      f.frequency *= 1000.0;
      continue;
    }
    if (key == "bw" && i + 2 < w.size() && Lower(w[i + 1]) == "oct") {
      double n = 0;
      if (!Number(w[i + 2], n) || n <= 0) return "bad bandwidth \"" + std::string(w[i + 2]) + "\" in octaves";
      f.q = QOfOctaves(n);
      // Skips "Oct" and the number; the loop's own step moves past "BW".
      i += 2;
      continue;
    }
    double* into = key == "fc" ? &f.frequency : key == "gain" ? &f.gainDb : key == "q" ? &f.q : nullptr;
    if (into == nullptr) {
      // A type we don't compute may carry fields of its own, so they are passed over. For a known
      // type an unknown field drops the line, as its curve might differ from what we would
      // compute.
      if (f.kind == Kind::kOther) continue;  // fields of types we drop anyway
      return "unknown field \"" + std::string(w[i]) + "\"";
    }
    if (i + 1 >= w.size()) return "no value for " + std::string(w[i]);
    if (!Number(w[i + 1], *into)) return "bad number \"" + std::string(w[i + 1]) + "\" for " + std::string(w[i]);
    if (key == "fc") haveFc = true;
    ++i;
  }
  // Empty and unknown types never reach the formulas, so their values go unchecked. A switched-off
  // filter of a known type is checked like one that is on.
  if (f.kind != Kind::kOther && f.kind != Kind::kNone) {
    if (!haveFc) return "no Fc";
    if (f.frequency <= 0) return "Fc " + NumberText(f.frequency, 2) + " Hz is not above 0";
    if (f.q < 0) return "Q " + NumberText(f.q, 3) + " is negative";
    // Shelves and the other kinds may leave Q at 0; FileBiquad then puts in its default.
    if (f.kind == Kind::kPeak && f.q == 0) return "a peak without its Q";
    if (std::fabs(f.gainDb) > 100) return "a gain of " + NumberText(f.gainDb, 2) + " dB is no EQ setting";
  }
  return {};
}

// "20 -1.2; 21 -1.1; ..." of a graphic-EQ line.
std::string ParseGraphic(std::string_view rest, std::vector<CurvePoint>& points) {
  size_t start = 0;
  int item = 0;
  // With <= a text ending in ';' gets one more round, whose empty part ends the loop quietly. An
  // empty part in the middle, as in "20 1;;30 2", is an error.
  while (start <= rest.size()) {
    size_t end = rest.find(';', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = Trim(rest.substr(start, end - start));
    start = end + 1;
    ++item;
    if (part.empty() && end == rest.size()) break;
    const std::vector<std::string_view> w = Words(part);
    CurvePoint p;
    if (w.size() != 2 || !Number(w[0], p.frequency) || !Number(w[1], p.gainDb))
      return "point " + std::to_string(item) + " \"" + std::string(part) + "\" is not a frequency and a gain";
    if (p.frequency <= 0) return "point " + std::to_string(item) + " has no frequency above 0";
    if (std::fabs(p.gainDb) > 100) return "point " + std::to_string(item) + " asks more than 100 dB";
    points.push_back(p);
    // Stops reading one point past the limit and reports success; Reader::Line sees the size and
    // refuses the whole file.
    if (points.size() > kMaxEqPoints) return {};
  }
  if (points.empty()) return "no points";
  return {};
}

// "20.00,-1.23", "20;-1.2", "20\t-1.2" or "20 -1.2": one row of a table.
bool ParseTableRow(std::string_view line, CurvePoint& p) {
  // The first comma, semicolon or tab divides the columns, with blanks around it trimmed; without
  // one, the row must be exactly two words. p may be half written when the answer is false.
  size_t cut = line.find_first_of(",;\t");
  std::string_view a, b;
  if (cut != std::string_view::npos) {
    a = Trim(line.substr(0, cut));
    b = Trim(line.substr(cut + 1));
  } else {
    const std::vector<std::string_view> w = Words(line);
    if (w.size() != 2) return false;
    a = w[0];
    b = w[1];
  }
  return Number(a, p.frequency) && Number(b, p.gainDb) && p.frequency > 0 && std::fabs(p.gainDb) <= 100;
}

bool StartsWith(const std::string& lower, const char* prefix) { return lower.rfind(prefix, 0) == 0; }

// The header of a room-measurement program's filter-settings export.
bool ExportHeaderLine(const std::string& lower) {
  for (const char* h : {"filter settings file", "room eq", "dated:", "notes:", "equaliser:", "equalizer:", "average"})
    if (StartsWith(lower, h)) return true;
  return false;
}

// What must be remembered from one line to the next. Table rows gather in table and not in
// out.points, because only the end of the file shows whether they count. ParseEqImport fills the
// members by position, so a new or moved member must be matched there.
struct Reader {
  EqImport& out;
  bool inExport = false;  // the file began with an export's header
  bool sawFilter = false;
  int tableFirst = 0, tableLast = 0, tableRows = 0, tableBad = 0;
  std::string tableFirstText;
  std::vector<CurvePoint> table;
  std::string tooLarge;

  void Line(int lineNo, std::string_view raw);
  void Filter(ImportNote& note, std::string_view rest, int lineNo);
};

void Reader::Filter(ImportNote& note, std::string_view rest, int lineNo) {
  EqFilter f;
  f.line = lineNo;
  const std::string why = ParseFilter(rest, f);
  // Set even when the line is dropped below, since any filter line ends an export's header.
  sawFilter = true;
  if (!why.empty()) {
    note.outcome = "dropped: " + why;
    return;
  }
  // An accepted filter's note has no outcome yet; the mapping writes it, finding the note by line
  // number.
  out.filters.push_back(f);
  // Filter number 1000 is still accepted; number 1001 refuses the file.
  if (out.filters.size() > kMaxEqFilters)
    tooLarge = "it holds more than " + std::to_string(kMaxEqFilters) +
               " filters, more than any EQ file has (a few dozen at most)";
}

void Reader::Line(int lineNo, std::string_view raw) {
  const std::string_view line = Trim(raw);
  if (line.empty()) return;
  // Keeps the line untrimmed, as the report shows it.
  ImportNote note{lineNo, std::string(raw), {}};
  const std::string lower = Lower(line);
  CurvePoint row;
  if (line[0] == '#') {
    note.outcome = "comment";
  } else if (StartsWith(lower, "preamp:")) {
    // 7 is the length of "preamp:". Accepted are a number alone or a number and "dB"; any further
    // word drops the line.
    const std::vector<std::string_view> w = Words(line.substr(7));
    double db = 0;
    if (w.empty() || !Number(w[0], db) || (w.size() > 1 && Lower(w[1]) != "db") || w.size() > 2 || std::fabs(db) > 100) {
      note.outcome = "dropped: the preamp is not a number of dB";
    } else if (out.hasPreamp) {
      note.outcome = "dropped: only the first preamp is used";
    } else {
      out.hasPreamp = true;
      out.preampDb = db;
      out.preampLine = lineNo;
    }
  } else if (StartsWith(lower, "graphiceq:")) {
    std::vector<CurvePoint> points;
    // 10 is the length of "graphiceq:". The points go to a local list first, so a bad or second
    // line leaves the accepted curve untouched.
    const std::string why = ParseGraphic(line.substr(10), points);
    if (!why.empty()) {
      note.outcome = "dropped: " + why;
    } else if (!out.points.empty()) {
      note.outcome = "dropped: only the first GraphicEQ line is used";
    } else {
      out.points = std::move(points);
      note.outcome = "the file's curve: " + std::to_string(out.points.size()) + " points";
      if (out.points.size() > kMaxEqPoints)
        tooLarge = "its GraphicEQ line holds more than " + std::to_string(kMaxEqPoints) + " points";
    }
  } else if (StartsWith(lower, "filter") && line.find(':') != std::string_view::npos &&
             Trim(line.substr(6, line.find(':') - 6)).find_first_not_of("0123456789") == std::string_view::npos) {
    // Reached when nothing but digits and blanks stands between "Filter" and the first colon, so
    // "Filter:" and "Filter 12:" both count while a sentence starting with that word does not.
    Filter(note, line.substr(line.find(':') + 1), lineNo);
  } else if (out.notes.empty() && StartsWith(lower, "filter settings file")) {
    // Only as the first noted line; further down the same words are ordinary text.
    inExport = true;
    note.outcome = "header of a filter-settings export";
  } else if (inExport && !sawFilter) {
    // Until the first filter line, an export's remaining lines are taken as header. This comes
    // before the table test so that a header line of two numbers is not collected as a row.
    note.outcome = ExportHeaderLine(lower) ? "header of a filter-settings export" : "header: a note of the export";
  } else if (ParseTableRow(line, row)) {
    if (tableRows++ == 0) tableFirst = lineNo, tableFirstText = std::string(raw);
    tableLast = lineNo;
    table.push_back(row);
    if (table.size() > kMaxEqPoints)
      tooLarge = "its table holds more than " + std::to_string(kMaxEqPoints) + " rows";
    // Returns before the note is stored; ParseEqImport adds a single note for all rows, under the
    // first row's line number.
    return;  // the rows share one note
  } else {
    // ParseEqImport recognises a table's column header by the start of this text, "dropped: not
    // a", so change both together.
    note.outcome = "dropped: not a preamp, filter, GraphicEQ or frequency/gain line";
  }
  out.notes.push_back(std::move(note));
}

// Splits at LF, CR LF or CR.
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
  // Blank lines are passed on too, which keeps the numbers equal to those an editor shows.
  int lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    f(++lineNo, text.substr(pos, end - pos));
    // Steps over the LF of a CR LF pair; otherwise each such line end would count as two lines.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    pos = end + 1;
  }
}

}  // namespace

// Shortens the figure: 3.50 gives "3.5" and 105.00 gives "105", while -0.001 at two decimals goes
// from "-0.00" through "-0" to "0". Results longer than 63 characters are cut.
std::string NumberText(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  // Without this test a figure with no decimals would lose real zeros, 100 becoming "1".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

bool ParseEqImport(std::string_view text, EqImport& out, std::string& error) {
  out = EqImport{};
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Reader r{out, false, false, 0, 0, 0, 0, {}, {}, {}};
  ForEachLine(text, [&](int lineNo, std::string_view raw) {
    // Once a limit is passed the remaining lines are skipped, so the lists stop growing.
    if (r.tooLarge.empty()) r.Line(lineNo, raw);
  });
  if (!r.tooLarge.empty()) {
    error = r.tooLarge;
    return false;
  }
  // Taken before the table can move into out.points, so it tells whether something other than the
  // table was accepted. Dropped filters don't count.
  const bool parametric = out.hasPreamp || !out.filters.empty() || !out.points.empty();
  if (r.tableRows > 0) {
    ImportNote note{r.tableFirst, r.tableFirstText, {}};
    // Rows give way to any accepted preamp, filter or GraphicEQ line, and a single row is not
    // taken as a curve.
    if (parametric || r.tableRows < 2) {
      note.outcome = "dropped: " + std::to_string(r.tableRows) + " frequency/gain row(s) (lines " +
                     std::to_string(r.tableFirst) + " - " + std::to_string(r.tableLast) + ") in a file of filters";
    } else {
      out.points = std::move(r.table);
      note.outcome = "the file's curve: " + std::to_string(out.points.size()) + " rows, lines " +
                     std::to_string(r.tableFirst) + " - " + std::to_string(r.tableLast);
      // A header before the first row names the columns.
      for (ImportNote& n : out.notes)
        if (n.line < r.tableFirst && n.outcome.rfind("dropped: not a", 0) == 0) n.outcome = "the table's header";
    }
    out.notes.push_back(std::move(note));
    // The table's note was added last but belongs at its first row's line; sorting puts it there.
    std::stable_sort(out.notes.begin(), out.notes.end(),
                     [](const ImportNote& a, const ImportNote& b) { return a.line < b.line; });
  }
  // PointsDb searches by halving and needs rising frequencies. The stable sort keeps points of
  // equal frequency in file order.
  std::stable_sort(out.points.begin(), out.points.end(),
                   [](const CurvePoint& a, const CurvePoint& b) { return a.frequency < b.frequency; });
  // Dropped lines don't save a file: if each filter line was dropped and nothing else was
  // accepted, it is refused. One switched-off filter is enough to accept it.
  if (!out.hasPreamp && out.filters.empty() && out.points.empty()) {
    error = "no preamp, filter, GraphicEQ or frequency/gain line was found; this is not an EQ file";
    return false;
  }
  return true;
}

}  // namespace kv::presets
