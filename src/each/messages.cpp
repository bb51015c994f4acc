/*
 * Packs tasks and reports into length-prefixed messages and unpacks them again. The append
 * functions reserve the length field, write the body behind it and fill the length in last;
 * MessageReader cuts the received bytes back into bodies, which task_from and report_from decode.
 * Numbers are copied in the machine's own byte order, so both ends must share it.
 */
#include "each/messages.h"

#include <cstring>

namespace korvelin::each {

namespace {

constexpr std::size_t length_bytes = 4;
constexpr char done_mark = 'D';
constexpr char file_mark = 'F';
constexpr char names_mark = 'N';
constexpr char folder_mark = 'W';

// `at` is where the four reserved bytes begin, and the length leaves them out: a message begun at
// 10 in a string now 30 long gets 30 - 10 - 4 = 16.
void put_length(std::string& out, std::size_t at) {
    const auto length = static_cast<std::uint32_t>(out.size() - at - length_bytes);
    std::memcpy(out.data() + at, &length, length_bytes);
}

std::string_view take_until_zero(std::string_view& rest) {
    // With no zero left, the part is all that remains and `rest` becomes empty, which ends the
    // loop in task_from.
    const std::size_t end = rest.find('\0');
    const std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return part;
}

}  // namespace

void append_task(std::string& out, const Task& task) {
    const std::size_t at = out.size();
    out.append(length_bytes, '\0');
    out += task.whole_folder ? folder_mark : names_mark;
    out += task.folder;
    out += '\0';
    for (const std::string& name : task.names) {
        out += name;
        out += '\0';
    }
    put_length(out, at);
}

void append_report(std::string& out, const Report& report) {
    const std::size_t at = out.size();
    out.append(length_bytes, '\0');
    if (report.task_done) {
        out += done_mark;
        out.append(reinterpret_cast<const char*>(&report.task_files), sizeof report.task_files);
    } else {
        out += file_mark;
        out += static_cast<char>(report.outcome.result);
        out.append(reinterpret_cast<const char*>(&report.outcome.bytes), sizeof report.outcome.bytes);
        out += report.name;
        out += '\0';
        // The reason comes last and needs no zero after it: report_from takes everything behind
        // the name's zero.
        out += report.outcome.reason;
    }
    put_length(out, at);
}

std::optional<std::string> MessageReader::next() {
    if (buffer_.size() - at_ < length_bytes) return std::nullopt;
    std::uint32_t length = 0;
    std::memcpy(&length, buffer_.data() + at_, length_bytes);
    // An incomplete message moves nothing, so its length is simply read again on the next call.
    if (buffer_.size() - at_ - length_bytes < length) return std::nullopt;
    std::string message = buffer_.substr(at_ + length_bytes, length);
    at_ += length_bytes + length;
    // What was taken goes once it is most of the buffer, so that it never grows with the batch.
    if (at_ > buffer_.size() / 2) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    return message;
}

Task task_from(std::string_view message) {
    Task task;
    // Any mark but the folder's means a list of names; an empty message gives an empty folder and
    // no names.
    task.whole_folder = !message.empty() && message[0] == folder_mark;
    if (!message.empty()) message.remove_prefix(1);
    task.folder = std::string(take_until_zero(message));
    while (!message.empty()) task.names.emplace_back(take_until_zero(message));
    return task;
}

Report report_from(std::string_view message) {
    Report report;
    // An empty message counts as a task done, with task_files left at 0.
    if (message.empty() || message[0] == done_mark) {
        report.task_done = true;
        if (message.size() >= 1 + sizeof report.task_files) std::memcpy(&report.task_files, message.data() + 1, sizeof report.task_files);
        return report;
    }
    message.remove_prefix(1);
    // Too short for the result and the size, the report keeps its defaults: failed, without name
    // or reason.
    if (message.size() < 1 + sizeof(std::uint64_t)) return report;
    report.outcome.result = static_cast<Result>(message[0]);
    std::memcpy(&report.outcome.bytes, message.data() + 1, sizeof(std::uint64_t));
    message.remove_prefix(1 + sizeof(std::uint64_t));
    report.name = std::string(take_until_zero(message));
    report.outcome.reason = std::string(message);
    return report;
}

}  // namespace korvelin::each
