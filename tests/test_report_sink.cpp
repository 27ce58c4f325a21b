// The report sink: the library's lines reach a host's callback instead of standard output, one
// call per line without its break, from any thread, until the sink is replaced; without a sink
// (and after NULL) standard output carries exactly the bytes it carries for a host that never
// set one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ClFault.h"
#include "ClStatus.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

using testsupport::Captured;

namespace {

// What a sink received; it also notices a call that overlaps another.
struct Recorder {
    std::vector<std::string> lines;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
};

void Record(const char* line, void* user) {
    Recorder& r = *static_cast<Recorder*>(user);
    if (r.inside.fetch_add(1) != 0) r.overlapped = true;
    r.lines.emplace_back(line);
    // A little time inside the sink gives an unserialised caller the chance to overlap.
    if (r.lines.size() % 64 == 0) std::this_thread::yield();
    r.inside.fetch_sub(1);
}

// Everything written to file descriptor 2 while f runs.
std::string CapturedErrors(const std::function<void()>& f) {
    std::fflush(stderr);
    char path[] = "/tmp/korvex_stderr_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "<no capture>";
    const int saved = dup(2);
    dup2(fd, 2);
    close(fd);
    f();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    if (std::FILE* file = std::fopen(path, "rb")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, got);
        std::fclose(file);
    }
    std::remove(path);
    return text;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Calls that report, each with what it must say (one regular expression per line).
struct ReportingCall {
    const char* label;
    std::function<void()> call;
    std::vector<std::string> expected;
};

void PrintTo(const ReportingCall& c, std::ostream* os) { *os << c.label; }

std::vector<float> Zeros(size_t count) { return std::vector<float>(count, 0.0f); }

std::vector<ReportingCall> ReportingCalls() {
    return {
        {"refusal",
         [] {
             std::vector<float> sig = Zeros(64), sensor = Zeros(8);
             DoRecon2D(nullptr, sig.data(), sensor.data(), 4, 0.001f, 1.0f, 0.0f, 16, 4);
         },
         {R"(Error: DoRecon2D: the image is NULL)"}},
        {"short_report",
         [] {
             std::vector<float> images = Zeros(8 * 16);
             std::vector<uint16_t> raw(8 * 300 * 4, 0);
             ReconParams p{};
             ReconMBR(images.data(), raw.data(), &p);
         },
         {R"(Error: MBR not Initialized in line [0-9]+ in file korvexct_setup)"}},
        {"opencl_failure",
         [] {
             std::vector<float> recon = Zeros(16 * 16), sig(256 * 8, 0.5f), sensor(16, 0.01f);
             clfault::Arm("clEnqueueNDRangeKernel", 1, CL_OUT_OF_RESOURCES);
             DoRecon2D(recon.data(), sig.data(), sensor.data(), 16, 0.001f, 20.0f, 0.0f, 256, 8);
             clfault::Reset();
         },
         // The failing step's text ends in a break of its own: two lines.
         {R"(Error: clEnqueueNDRangeKernel)",
          R"(\(OUT_OF_RESOURCES \(-5\) \) in line [0-9]+ in file korvexct_[A-Za-z0-9]+)"}},
        {"reader_line",
         [] { clWLLoadModel("/nonexistent/korvex/model.mrp1"); },
         {R"(File /nonexistent/korvex/model\.mrp1 could not be opened.*)"}},
        {"several_lines_in_one_text",
         [] { PrintFormat("Device: %s\nOptions: %s\n%s\n", "cpu", "-O2", "log line 1\nlog line 2"); },
         {"Device: cpu", "Options: -O2", "log line 1", "log line 2"}},
        {"empty_line_kept", [] { PrintFormat("%u platforms\n\n", 2u); }, {"2 platforms", ""}},
        {"text_without_break_ends_its_line",
         [] { PrintText("Unsupported: no room"); },
         {"Unsupported: no room"}},
        {"longer_than_the_local_buffer",
         [] { PrintFormat("%s\n%s\n", std::string(5000, 'a').c_str(), std::string(3000, 'b').c_str()); },
         {"a{5000}", "b{3000}"}},
    };
}

class ReportSinkRoutes : public ::testing::TestWithParam<ReportingCall> {
protected:
    void SetUp() override {
        testsupport::EnsureContext();
        clfault::Reset();
    }
    void TearDown() override {
        SetReportSink(nullptr, nullptr);
        clfault::Reset();
    }
};

TEST_P(ReportSinkRoutes, LinesReachTheSinkAndNothingElseAndNullRestoresTheSameText) {
    const ReportingCall& c = GetParam();
    Recorder recorder;
    ASSERT_EQ(SetReportSink(Record, &recorder), 0);
    std::string out;
    const std::string err = CapturedErrors([&] { out = Captured(c.call); });
    EXPECT_EQ(out, "") << "standard output while a sink is set";
    EXPECT_EQ(err, "") << "standard error while a sink is set";
    ASSERT_EQ(recorder.lines.size(), c.expected.size()) << Joined(recorder.lines);
    for (size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_TRUE(std::regex_match(recorder.lines[i], std::regex(c.expected[i])))
            << "line " << i << ": " << recorder.lines[i];
        EXPECT_EQ(recorder.lines[i].find('\n'), std::string::npos);
    }

    ASSERT_EQ(SetReportSink(nullptr, &recorder), 0);
    const size_t received = recorder.lines.size();
    const std::string restored = Captured(c.call);
    EXPECT_EQ(recorder.lines.size(), received) << "the sink was called after NULL";
    // The sink's lines are the lines of standard output; only a text without a final break
    // leaves standard output without one.
    std::string expected = Joined(recorder.lines);
    if (std::string(c.label) == "text_without_break_ends_its_line") expected.pop_back();
    EXPECT_EQ(restored, expected);
}

INSTANTIATE_TEST_SUITE_P(Reports, ReportSinkRoutes, ::testing::ValuesIn(ReportingCalls()),
                         [](const ::testing::TestParamInfo<ReportingCall>& info) { return info.param.label; });

// The lines meant for standard error go to the sink too, and back to standard error after NULL,
// after what standard output holds.
TEST(ReportSink, StandardErrorLinesAreRoutedAndRestored) {
    Recorder recorder;
    ASSERT_EQ(SetReportSink(Record, &recorder), 0);
    std::string out;
    std::string err = CapturedErrors([&] { out = Captured([] { PrintErrorLine("File x could not be opened."); }); });
    EXPECT_EQ(out + err, "");
    EXPECT_EQ(recorder.lines, std::vector<std::string>{"File x could not be opened."});
    ASSERT_EQ(SetReportSink(nullptr, nullptr), 0);
    err = CapturedErrors([&] { out = Captured([] { PrintErrorLine("File x could not be opened."); }); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "File x could not be opened.\n");
}

// A sink stays until it is replaced, across calls and failures; the replacement takes the next line.
TEST(ReportSink, StaysUntilReplaced) {
    testsupport::EnsureContext();
    Recorder first, second;
    ASSERT_EQ(SetReportSink(Record, &first), 0);
    std::vector<float> sig = Zeros(64), sensor = Zeros(8);
    const std::string out = Captured([&] {
        for (int k = 0; k < 3; ++k) DoRecon2D(nullptr, sig.data(), sensor.data(), 4, 0.001f, 1.0f, 0.0f, 16, 4);
        PrintLine("to the first");
        SetReportSink(Record, &second);
        PrintLine("to the second");
        SetReportSink(nullptr, nullptr);
    });
    EXPECT_EQ(out, "");
    ASSERT_EQ(first.lines.size(), 4u);
    EXPECT_EQ(first.lines[3], "to the first");
    EXPECT_EQ(second.lines, std::vector<std::string>{"to the second"});
}

// Lines from many threads at once: every one arrives whole, once, in its thread's order, and the
// sink is never entered twice at the same time; a two-line text stays two adjacent lines.
TEST(ReportSink, LinesFromSeveralThreadsArriveIntactOneAtATime) {
    constexpr int kThreads = 8, kLines = 400;
    Recorder recorder;
    ASSERT_EQ(SetReportSink(Record, &recorder), 0);
    const std::string out = Captured([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int k = 0; k < kLines; ++k) {
                    if (k % 2 == 0)
                        PrintFormat("thread %d line %d\n", t, k);
                    else
                        PrintFormat("thread %d line %d\nthread %d line %d continued\n", t, k, t, k);
                }
            });
        for (std::thread& thread : threads) thread.join();
    });
    SetReportSink(nullptr, nullptr);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(recorder.overlapped) << "two threads were inside the sink at once";
    ASSERT_EQ(recorder.lines.size(), static_cast<size_t>(kThreads * kLines * 3 / 2));
    std::map<int, int> next;
    static const std::regex form(R"(thread ([0-9]+) line ([0-9]+))");
    for (size_t i = 0; i < recorder.lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(recorder.lines[i], m, form)) << "a damaged line: " << recorder.lines[i];
        const int t = std::stoi(m[1]), k = std::stoi(m[2]);
        ASSERT_EQ(k, next[t]) << "thread " << t << " out of order";
        next[t] = k + 1;
        if (k % 2 == 1) {
            ASSERT_LT(i + 1, recorder.lines.size());
            EXPECT_EQ(recorder.lines[i + 1], recorder.lines[i] + " continued") << "the text was split apart";
            ++i;
        }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

// A host that never sets a sink sees the text it always saw, and so does one that set a sink and
// cleared it again: byte for byte, in order with its own output.
TEST(ReportSink, StandardOutputUnchangedWithoutASink) {
    testsupport::EnsureContext();
    std::vector<float> sig = Zeros(64), sensor = Zeros(8);
    const auto calls = [&] {
        std::printf("host before\n");
        DoRecon2D(nullptr, sig.data(), sensor.data(), 4, 0.001f, 1.0f, 0.0f, 16, 4);
        std::printf("host between\n");
        PrintText("Unsupported: text without its break");
        PrintFormat("%d\n\n", 7);
        std::printf("host after\n");
    };
    const std::string never = Captured(calls);
    EXPECT_EQ(never,
              "host before\nError: DoRecon2D: the image is NULL\nhost between\n"
              "Unsupported: text without its break7\n\nhost after\n");
    Recorder recorder;
    SetReportSink(Record, &recorder);
    SetReportSink(nullptr, nullptr);
    EXPECT_EQ(Captured(calls), never);
    EXPECT_TRUE(recorder.lines.empty());
}

}  // namespace
