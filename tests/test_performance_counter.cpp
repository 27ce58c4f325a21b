// The exported timer: duration texts, time stamps and the accumulator.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "PerformanceCounterFormat.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

TEST(PerformanceCounter, PrintTable) {
    struct Case {
        double seconds;
        const char* text;
    };
    // 2.220446049250313e-16 is the epsilon of double and still prints as zero, as the negative
    // value does; 4e-16, just above it, already gets a unit. The unit is chosen so that at least 1
    // stands before the point: 9.99e-4 becomes 999.00 us, not 1.00 ms.
    const Case cases[] = {{0.0, "0 s"},           {-1.0, "0 s"},          {2.220446049250313e-16, "0 s"},
                          {1.0, "1.00 s"},        {0.5, "500.00 ms"},     {9.99e-4, "999.00 us"},
                          {1e-7, "100.00 ns"},    {2.5e-12, "2.50 ps"},   {123.456, "123.46 s"},
                          {3e-15, "3.00 fs"},     {4e-16, "400.00 as"}};
    ZRPerformanceCounter counter;
    for (const Case& c : cases) EXPECT_STREQ(counter.Print(c.seconds), c.text) << c.seconds;
}

TEST(PerformanceCounter, HugeValuesAreCutToTheBuffer) {
    ZRPerformanceCounter counter;
    const char* text = counter.Print(1e61);
    // In full the text would be 61 digits, ".00" and " s", 66 characters; 63 remain, which with
    // the terminator fill 64 bytes. There are 61 digits and not 62 because the double nearest to
    // 1e61 lies just below it.
    EXPECT_EQ(std::strlen(text), 63u);
    EXPECT_EQ(std::string(text).find_first_not_of("0123456789"), 61u) << "the 61 digits of 1e61 and the cut \".0\"";
}

TEST(PerformanceCounter, TimeStampFormats) {
    tm when = {};
    // tm counts years from 1900 and months from 0, so month 2 is March.
    when.tm_year = 2013 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 2;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 3;
    char text[64];
    FormatLocalTime(text, sizeof(text), when, 7, true);
    EXPECT_STREQ(text, "2013-03-02T09:05:03.007");
    FormatLocalTime(text, sizeof(text), when, 7, false);
    EXPECT_STREQ(text, "09:05:03.007");
    ZRPerformanceCounter counter;
    EXPECT_EQ(std::strlen(counter.TimeStamp(true)), 23u);
    EXPECT_EQ(std::strlen(counter.TimeStamp(false)), 12u);
}

TEST(PerformanceCounter, StopMeasuresFromTheLastStartAndAccumulates) {
    ZRPerformanceCounter counter;
    EXPECT_EQ(counter.Duration(), 0.0);
    EXPECT_STREQ(counter.Print(), "0 s");
    counter.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Starting at 1.5 shows that Stop adds to the caller's sum; starting at 0 could not tell
    // adding from overwriting.
    double accumulator = 1.5;
    const double measured = counter.Stop(&accumulator);
    EXPECT_GE(measured, 0.05);
    EXPECT_LT(measured, 5.0);
    EXPECT_EQ(accumulator, 1.5 + measured);
    EXPECT_EQ(counter.Duration(), measured);
    // A second Stop without Start measures again from the same start.
    EXPECT_GE(counter.Stop(nullptr), measured);
    ZRPerformanceCounter copy;
    copy = counter;
    EXPECT_EQ(copy.Duration(), counter.Duration());
    counter.Print(0.5);
    copy = counter;
    EXPECT_STREQ(copy.Print(), counter.Print());
}

}  // namespace
