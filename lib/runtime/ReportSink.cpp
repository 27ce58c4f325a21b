// The report sink and the reporting lock.
#include "ReportSink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace korvex {

namespace {

ReportSinkFunction sinkFunction = nullptr;
void* sinkUser = nullptr;

// Most reports fit here, so that composing one needs no allocation; longer ones (a compiler's
// build log) go to the heap, and are cut at this length if even that fails.
constexpr size_t kLocalText = 1024;

// The text of one report, composed before it is split into lines.
class ReportText {
public:
    void Append(const char* text) {
        if (text == nullptr) return;
        Reserve(std::strlen(text));
        const size_t room = capacity_ - size_;
        const size_t count = std::min(std::strlen(text), room);
        std::memcpy(data_ + size_, text, count);
        size_ += count;
    }

    void AppendFormat(const char* format, va_list arguments) {
        if (format == nullptr) return;
        va_list copy;
        va_copy(copy, arguments);
        const int needed = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (needed <= 0) return;
        Reserve(static_cast<size_t>(needed));
        // vsnprintf writes its terminating zero too, one place beyond the room it is given.
        const size_t room = capacity_ - size_;
        std::vsnprintf(data_ + size_, room + 1, format, arguments);
        size_ += std::min(static_cast<size_t>(needed), room);
    }

    // Each line, its break replaced by the end of the string, to the sink; a last line without a
    // break too.
    void Deliver(ReportSinkFunction sink, void* user) {
        data_[size_] = '\0';
        char* line = data_;
        char* const end = data_ + size_;
        while (line < end) {
            char* brk = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
            if (brk == nullptr) brk = end;
            *brk = '\0';
            sink(line, user);
            line = brk + 1;
        }
    }

private:
    // Room for more characters (and the terminating zero); on allocation failure the text stays
    // within what it has.
    void Reserve(size_t more) {
        if (size_ + more <= capacity_) return;
        try {
            heap_.resize(size_ + more + 1);
            if (data_ == local_) std::memcpy(&heap_[0], local_, size_);
            data_ = &heap_[0];
            capacity_ = heap_.size() - 1;
        } catch (...) {
        }
    }

    char local_[kLocalText + 1];
    std::string heap_;
    char* data_ = local_;
    size_t capacity_ = kLocalText;
    size_t size_ = 0;
};

}  // namespace

std::recursive_mutex& ReportMutex() {
    static std::recursive_mutex* const mutex = new std::recursive_mutex;
    return *mutex;
}

void ReplaceReportSink(ReportSinkFunction sink, void* user) {
    std::lock_guard<std::recursive_mutex> lock(ReportMutex());
    sinkFunction = sink;
    sinkUser = sink != nullptr ? user : nullptr;
}

bool ReportSinkSet() { return sinkFunction != nullptr; }

void SendToReportSink(const char* prefix, const char* format, va_list arguments, const char* suffix) {
    ReportText text;
    text.Append(prefix);
    text.AppendFormat(format, arguments);
    text.Append(suffix);
    text.Deliver(sinkFunction, sinkUser);
}

}  // namespace korvex
