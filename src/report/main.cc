// vakto-report: reads vakto logs and prints what they say. Files and the command line live
// here; reading, figures and rendering are pure and live beside it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <CLI/CLI.hpp>

#include "report/chart.h"
#include "report/compare.h"
#include "report/exports.h"
#include "report/figures.h"
#include "report/follow.h"
#include "report/instant.h"
#include "report/log_line.h"
#include "report/render.h"
#include "report/sha256.h"

namespace {

constexpr int kDone = 0, kUsage = 1, kFileProblem = 2;
constexpr std::uint64_t kNamedUnreadable = 5;
constexpr std::size_t kChunk = 1 << 20;
// Small enough that what is read lies in the processor's cache while its lines are read: a
// MiB took a fifth more time, mostly in the kernel's copy into it. Longer lines are unreadable.
constexpr std::size_t kReadChunk = 1 << 17;
constexpr const char* kProgram = "vakto-report";

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != stdin) std::fclose(file);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct Input {
  Input(std::string name, File file) : name(std::move(name)), file(std::move(file)) {}
  std::string name;  // as the user gave it; "-" is standard input
  File file;
  // For the HTML report's sources alone: hashing would slow the plain summary down.
  bool digest = false;
  report::Sha256 sha256;
  std::uint64_t bytes = 0, lines = 0;
};

void Complain(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str()); }

// Where the requests go as they are read: the figures always, the CSV and the chart when
// asked for.
class Sinks {
 public:
  // `listOutages`: every outage kept for --json, which lists them all.
  Sinks(std::FILE* csv, bool chart, bool listOutages) : figures_(listOutages), csv_(csv) {
    if (chart) chart_.emplace();
    if (chart) evidence_.emplace();  // for the chart's stretches without requests
    if (csv_) csvBuffer_ = report::CsvHeader();
  }
  // One series of several: its evidence kept, and its CSV rows begin with its `log` field. Its
  // lines are placed on the time axis in `offset` where the series before have one.
  Sinks(std::FILE* csv, const std::string& csvLog, std::optional<std::int64_t> offset,
        bool listOutages)
      : figures_(listOutages), csv_(csv), csvLog_(csvLog) {
    chart_.emplace(report::AxisClock(offset));
    evidence_.emplace(report::AxisClock(offset));
    if (csv_ && csvLog_.empty()) csvBuffer_ = report::CsvHeader();
  }

  // Gives the answered lines their instants from here on.
  void Place(const report::Zone& zone) { clock_.emplace(zone); }
  // After the exports are opened: without a history, no call per line.
  void Export(report::Exports& exports) {
    if (exports.TakesRequests()) exports_ = &exports;
  }

  // Gives the request its instant, where there is a zone; taken by reference, as a copy of it
  // per line cost a tenth of the reading time.
  void Add(report::Request& request) {
    if (clock_ && request.kind == report::LineKind::kAnswered) {
      request.instant = clock_->Instant(request.sent);
    }
    figures_.Add(request);
    if (exports_) exports_->Add(request);
    if (request.kind == report::LineKind::kUnreadable) return;
    ++sequence_;
    if (chart_) chart_->Add(request);
    if (evidence_) evidence_->Add(request);
    if (csv_) {
      csvBuffer_ += csvLog_;
      report::AppendCsvRow(csvBuffer_, sequence_, request);
      if (csvBuffer_.size() >= kChunk) FlushCsv();
    }
  }

  bool FlushCsv() {
    if (!csv_) return true;
    const bool ok = std::fwrite(csvBuffer_.data(), 1, csvBuffer_.size(), csv_) == csvBuffer_.size();
    csvBuffer_.clear();
    csvOk_ = csvOk_ && ok;
    return csvOk_;
  }

  report::Figures Figures() const { return figures_.Result(); }
  report::ChartData Chart() const { return chart_->Result(); }
  report::Evidence Evidence() const { return evidence_->Result(); }
  std::vector<report::Gap> Gaps() const { return evidence_->Gaps(); }
  std::optional<std::int64_t> AxisOffset() const { return evidence_->Axis().Offset(); }

 private:
  report::Accumulator figures_;
  std::optional<report::Clock> clock_;
  report::Exports* exports_ = nullptr;
  std::optional<report::ChartAccumulator> chart_;
  std::optional<report::EvidenceAccumulator> evidence_;
  std::FILE* csv_;
  std::string csvLog_;
  std::string csvBuffer_;
  bool csvOk_ = true;
  std::uint64_t sequence_ = 0;
};

// Reads one log line by line into the sinks. Names the first few unreadable lines on
// standard error. Returns false when the file could not be read to its end.
bool ReadLog(Input& input, Sinks& sinks, std::uint64_t& unreadable) {
  std::vector<char> buffer(kReadChunk);
  std::size_t kept = 0;  // the start of a line that the last chunk cut
  std::uint64_t lineNumber = 0;
  report::LineReader reader;
  const auto readLine = [&](std::string_view line, bool cut) {
    ++lineNumber;
    report::Request request = reader.Read(line);
    if (request.kind == report::LineKind::kUnreadable && ++unreadable <= kNamedUnreadable) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const std::string shown(line.substr(0, 80));
      Complain((input.name == "-" ? std::string("(standard input)") : input.name) + ":" +
               std::to_string(lineNumber) + ": " + (cut ? "cut off" : "not a report line") +
               ": \"" + shown + (line.size() > 80 ? "...\"" : "\""));
    }
    sinks.Add(request);
  };
  bool skipping = false;  // the rest of a line longer than the buffer, already counted
  for (;;) {
    const std::size_t got =
        std::fread(buffer.data() + kept, 1, buffer.size() - kept, input.file.get());
    const std::size_t end = kept + got;
    if (input.digest) input.sha256.Update(buffer.data() + kept, got);
    input.bytes += got;
    std::size_t start = 0;
    while (const void* found = std::memchr(buffer.data() + start, '\n', end - start)) {
      const std::size_t stop = static_cast<const char*>(found) - buffer.data();
      if (!skipping) readLine(std::string_view(buffer.data() + start, stop - start), false);
      skipping = false;
      start = stop + 1;
    }
    kept = end - start;
    std::memmove(buffer.data(), buffer.data() + start, kept);
    if (kept == buffer.size()) {  // far longer than any report line: unreadable, and skipped
      if (!skipping) readLine(std::string_view(buffer.data(), kept), false);
      skipping = true;
      kept = 0;
    }
    if (got == 0) break;
  }
  if (std::ferror(input.file.get())) return false;
  if (kept != 0 && !skipping) readLine(std::string_view(buffer.data(), kept), true);
  input.lines = lineNumber;
  return true;
}

bool WriteFile(const std::string& path, const std::string& text) {
  File file(std::fopen(path.c_str(), "w"));
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  return written && std::fclose(file.release()) == 0;
}

std::string Reason() { return std::strerror(errno); }

// The local time now with its offset from UTC: when the HTML report was made.
std::string MadeAt() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[64];
  std::strftime(text, sizeof text, "%Y/%m/%d-%H:%M:%S (UTC%z)", &local);
  return text;
}

// Standard output, written in pieces as a renderer hands them on.
class Out {
 public:
  void Write(std::string_view text) {
    ok_ = ok_ && std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  }
  report::Write Writer() {
    return [this](std::string_view text) { Write(text); };
  }
  // Whether all of it was written; complains if not.
  bool Done() {
    if (ok_ && std::fflush(stdout) == 0) return true;
    Complain("cannot write to standard output: " + Reason());
    return false;
  }

 private:
  bool ok_ = true;
};

// --compare and --html: with --compare each log is a series of its own, else all of them make
// one; the series' evidence gives the incidents.
int ReportSeries(std::vector<Input>& inputs, const std::vector<std::string>& labels,
                 const report::Zone& zone, const std::optional<std::string>& zoneName,
                 report::Exports& exports, bool compare, bool json, File& csv,
                 const std::string& csvPath, const std::string& svgPath,
                 const std::string& htmlPath) {
  if (csv && compare && std::fputs(report::CompareCsvHeader().c_str(), csv.get()) < 0) {
    Complain(csvPath + ": cannot write: " + Reason());
    return kFileProblem;
  }
  std::vector<report::Series> series;
  std::vector<report::Source> sources;
  std::optional<Sinks> sinks;
  std::optional<std::int64_t> axisOffset;  // one time axis for all series
  std::uint64_t unreadable = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Input& input = inputs[i];
    if (!sinks) {
      sinks.emplace(csv.get(), compare ? report::CsvField(labels[i]) + "," : "", axisOffset, json);
      sinks->Place(zone);
      sinks->Export(exports);
      if (i != 0) exports.Next(report::MetricLabel(input.name));
    }
    input.digest = !htmlPath.empty();
    if (!ReadLog(input, *sinks, unreadable)) {
      Complain(input.name + ": " + Reason());
      return kFileProblem;
    }
    input.file.reset();
    sources.push_back(
        {input.name, input.bytes, input.lines, input.digest ? input.sha256.Hex() : ""});
    if (compare || i + 1 == inputs.size()) {
      if (!sinks->FlushCsv()) break;
      series.push_back(
          {labels[compare ? i : 0], sinks->Figures(), sinks->Evidence(), sinks->Chart()});
      if (zoneName) series.back().figures.zone = *zoneName;
      axisOffset = sinks->AxisOffset();
      sinks.reset();
    }
  }
  if (unreadable > kNamedUnreadable) {
    Complain(std::to_string(unreadable) + " unreadable lines in all, the first " +
             std::to_string(kNamedUnreadable) + " named above");
  }
  if (series.size() != (compare ? inputs.size() : 1) || (csv && std::fclose(csv.release()) != 0)) {
    Complain(csvPath + ": cannot write: " + Reason());
    return kFileProblem;
  }

  std::vector<const report::Evidence*> evidence;
  std::vector<std::string> seriesLabels;
  for (const report::Series& s : series) {
    evidence.push_back(&s.evidence);
    seriesLabels.push_back(s.label);
  }
  // What the text, the charts and the HTML show of the incidents; --json lists them all in a
  // pass of its own, as they come, so with --json alone this one has nothing to do.
  report::IncidentDigest incidents(series);
  if (!json || !svgPath.empty() || !htmlPath.empty()) {
    report::FindIncidents(evidence, seriesLabels,
                          [&](const report::Incident& incident) { incidents.Add(incident); });
  }
  std::vector<const report::Figures*> figures;
  for (const report::Series& s : series) figures.push_back(&s.figures);
  std::string failed;
  if (!exports.Finish(figures, failed)) {
    Complain(failed + ": cannot write: " + Reason());
    return kFileProblem;
  }
  if (!svgPath.empty()) {
    const std::string svg =
        compare ? report::RenderSeriesSvg(series, incidents)
                : report::RenderSvg(series[0].chart, series[0].figures, series[0].evidence.gaps);
    if (!WriteFile(svgPath, svg)) {
      Complain(svgPath + ": cannot write: " + Reason());
      return kFileProblem;
    }
  }
  if (!htmlPath.empty()) {
    const report::Provenance provenance{
        std::string(kProgram) + " " + VAKTO_VERSION, MadeAt(),
        "the local time of the machine that wrote each log, as the log has it, read as " +
            (zoneName ? *zoneName + " (--tz)" : "this computer's own zone") +
            "; durations in true seconds"};
    if (!WriteFile(htmlPath, report::RenderHtml(series, incidents, sources, provenance))) {
      Complain(htmlPath + ": cannot write: " + Reason());
      return kFileProblem;
    }
  }
  Out out;
  if (compare && json) {
    report::CompareJson list(series, out.Writer());
    report::FindIncidents(evidence, seriesLabels,
                          [&](const report::Incident& incident) { list.Add(incident); });
    list.Finish();
  } else if (compare) {
    out.Write(report::RenderCompareText(series, incidents));
  } else if (json) {
    report::RenderJson(series[0].figures, out.Writer());
  } else {
    out.Write(report::RenderText(series[0].figures));
  }
  return out.Done() ? kDone : kFileProblem;
}

int Run(int argc, char** argv) {
  CLI::App app(
      "Reads logs written by `vakto -x` (or its standard output) and prints what they say: the "
      "period, loss, round-trip times, answering addresses and TTLs, and outages.",
      kProgram);
  std::vector<std::string> logs;
  bool json = false;
  std::string csvPath, svgPath;
  std::optional<std::string> zoneName;
  std::string promPath, openMetricsPath;
  bool follow = false;
  int everySeconds = 15;
  bool compare = false;
  std::string htmlPath;
  app.add_option("LOG", logs,
                 "Logs to read, in this order, as one sequence of requests; none or - reads "
                 "standard input")
      ->type_name("");
  app.add_flag("--json", json, "Print the summary as one JSON object instead of text");
  app.add_option("--csv", csvPath, "Also write one row per request to FILE, for a spreadsheet")
      ->type_name("FILE");
  app.add_option("--svg", svgPath, "Also write a chart of the round-trip times to FILE")
      ->type_name("FILE");
  app.add_option("--tz", zoneName,
                 "The zone the logs' times were written in: an IANA name such as "
                 "Europe/Berlin, UTC or an offset such as +05:30; the default is the local zone")
      ->type_name("ZONE");
  app.add_option("--prom", promPath,
                 "Also write the figures as Prometheus metrics to FILE, for node_exporter's "
                 "textfile collector")
      ->type_name("FILE");
  app.add_option("--openmetrics", openMetricsPath,
                 "Also write the whole history as OpenMetrics to FILE, for promtool tsdb "
                 "create-blocks-from openmetrics")
      ->type_name("FILE");
  CLI::Option* followOption =
      app.add_flag("--follow", follow,
                   "Keep reading the last log as it grows, as tail -F does, and rewrite the output "
                   "files every --every seconds; end on SIGTERM or SIGINT with the summary");
  app.add_option("--every", everySeconds, "With --follow, seconds between rewrites (default 15)")
      ->type_name("SECONDS")
      ->check(CLI::Range(1, 86400))
      ->needs(followOption);
  app.add_flag("--compare", compare,
               "Read each LOG as a series of its own (targets along one path, nearest first) "
               "and say where each incident lies");
  app.add_option("--html", htmlPath,
                 "Also write a report to hand over to FILE: one self-contained HTML page with "
                 "the sources, figures, outages or incidents, and charts")
      ->type_name("FILE");
  // GNU conventions on every system: on Windows too, "/logs/link.log" is a file, not an option.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string(kProgram) + " " + VAKTO_VERSION);
  app.footer(
      "Exit status: 0 done, 1 usage error, 2 a file that cannot be read or written.\n"
      "A \"Failed to get response.\" line has no time of its own: outages are placed between "
      "the answered lines around them.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? kDone : kUsage;
  }
  if (logs.empty()) logs.push_back("-");
  if (follow && logs.back() == "-") {
    Complain("--follow needs a log file to follow, not standard input");
    return kUsage;
  }
  if (follow && (compare || !htmlPath.empty())) {
    Complain("--follow takes neither --compare nor --html");
    return kUsage;
  }
  std::optional<report::StopSignals> stop;
  if (follow) stop.emplace();

  std::string zoneProblem;
  const std::unique_ptr<report::Zone> zone = report::FindZone(zoneName.value_or(""), zoneProblem);
  if (zoneName && zoneName->empty()) {
    Complain("unknown zone \"\": --tz needs a name");
    return kUsage;
  }
  if (!zone) {
    Complain(zoneProblem);
    return kUsage;
  }
  std::vector<std::string> labels;
  for (const std::string& name : logs) labels.push_back(report::LabelOf(name));
  if (compare && std::set<std::string>(labels.begin(), labels.end()).size() != labels.size()) {
    Complain(
        "--compare: two logs have the same label (file name without folder and last "
        "extension); rename one");
    return kUsage;
  }

  std::vector<Input> inputs;
  for (const std::string& name : logs) {
    if (name == "-") {
#ifdef _WIN32
      _setmode(_fileno(stdin), _O_BINARY);  // the reader takes CR LF itself
#endif
      inputs.push_back({name, File(stdin)});
      continue;
    }
    File file(std::fopen(name.c_str(), "rb"));
    if (!file) {
      Complain(name + ": " + Reason());
      return kFileProblem;
    }
    inputs.push_back({name, std::move(file)});
  }
  File csv;
  if (!csvPath.empty()) {
    csv.reset(std::fopen(csvPath.c_str(), "w"));
    if (!csv) {
      Complain(csvPath + ": " + Reason());
      return kFileProblem;
    }
  }

  report::Exports exports;
  std::string failed;
  // With --compare a set of series per log, else one for all of them.
  if (!exports.Open(promPath, openMetricsPath,
                    report::MetricLabel(compare ? logs.front() : logs.back()), failed)) {
    Complain(failed + ": " + Reason());
    return kFileProblem;
  }
  if (compare || !htmlPath.empty()) {
    return ReportSeries(inputs, labels, *zone, zoneName, exports, compare, json, csv, csvPath,
                        svgPath, htmlPath);
  }
  Sinks sinks(csv.get(), !svgPath.empty(), json);
  sinks.Place(*zone);
  sinks.Export(exports);
  std::uint64_t unreadable = 0;
  for (Input& input : inputs) {
    if (follow && &input == &inputs.back()) break;  // read below, as it grows
    if (!ReadLog(input, sinks, unreadable)) {
      Complain(input.name + ": " + Reason());
      return kFileProblem;
    }
    input.file.reset();
  }
  if (follow) {
    inputs.back().file.reset();
    report::Tail tail(inputs.back().name);
    const auto readNew = [&] {
      tail.Read([&](std::string_view line) {
        report::Request request = report::ReadLine(line);
        if (request.kind == report::LineKind::kUnreadable && ++unreadable <= kNamedUnreadable) {
          if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
          Complain(inputs.back().name + ": not a report line: \"" +
                   std::string(line.substr(0, 80)) + (line.size() > 80 ? "...\"" : "\""));
        }
        sinks.Add(request);
      });
    };
    for (readNew();; readNew()) {
      if (!sinks.FlushCsv() || (csv && std::fflush(csv.get()) != 0)) failed = csvPath;
      if (!svgPath.empty() &&
          !report::ReplaceFile(svgPath,
                               report::RenderSvg(sinks.Chart(), sinks.Figures(), sinks.Gaps()))) {
        failed = svgPath;
      }
      const report::Figures now = sinks.Figures();
      if (!failed.empty() || !exports.WriteSnapshot({&now}, failed)) {
        Complain(failed + ": cannot write: " + Reason());
        return kFileProblem;
      }
      if (stop->Wait(std::chrono::seconds(everySeconds))) break;
    }
    readNew();  // what came with the signal
  }
  if (unreadable > kNamedUnreadable) {
    Complain(std::to_string(unreadable) + " unreadable lines in all, the first " +
             std::to_string(kNamedUnreadable) + " named above");
  }
  if (!sinks.FlushCsv() || (csv && std::fclose(csv.release()) != 0)) {
    Complain(csvPath + ": cannot write: " + Reason());
    return kFileProblem;
  }

  report::Figures figures = sinks.Figures();
  if (zoneName) figures.zone = *zoneName;
  const auto writeSvg = follow ? report::ReplaceFile : WriteFile;
  if (!svgPath.empty() &&
      !writeSvg(svgPath, report::RenderSvg(sinks.Chart(), figures, sinks.Gaps()))) {
    Complain(svgPath + ": cannot write: " + Reason());
    return kFileProblem;
  }
  if (!exports.Finish({&figures}, failed)) {
    Complain(failed + ": cannot write: " + Reason());
    return kFileProblem;
  }
  Out out;
  if (json) {
    report::RenderJson(figures, out.Writer());
  } else {
    out.Write(report::RenderText(figures));
  }
  return out.Done() ? kDone : kFileProblem;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
