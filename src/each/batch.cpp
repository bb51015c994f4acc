#include "each/batch.h"

#include <fcntl.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "each/each_calls.h"
#include "each/folder_files.h"
#include "each/messages.h"
#include "each/one_run.h"
#include "each/progress.h"
#include "platform/host/system/host_calls.h"

namespace korvelin::each {

namespace host = platform::host;

namespace {

constexpr std::size_t read_chunk = 65536;
constexpr int stopped_by_a_worker_fault = 1;
constexpr std::size_t report_batch = 4096;
constexpr double report_every = 0.05;

// The signal that asked the batch to stop, and whether it still has to reach the workers.
std::atomic<int> stop_signal{0};
std::atomic<bool> stop_sent_by_a_process{false};

void on_stop(int signal_number, bool typed) {
    if (stop_signal.load() == 0) stop_signal = signal_number;
    // A signal typed at the terminal reaches every worker by itself; one sent to the driver alone
    // is passed on.
    if (!typed) stop_sent_by_a_process = true;
}

// In a worker: the batch is to stop after the run in progress.
std::atomic<bool> worker_stops{false};
void on_worker_stop(int) { worker_stops = true; }

bool write_all(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto put = host::write_some(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), bytes.size() - at));
        if (!put || *put == 0) return false;
        at += *put;
    }
    return true;
}

// A worker: reads tasks until the driver closes their pipe, converts each file as one run, and
// reports every outcome.
[[noreturn]] void work(int tasks, int reports) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) catch_signal(signal_number, &on_worker_stop);
    // The runs' screens go nowhere, and their keyboards wait for nothing.
    point_at_null_device(0);
    point_at_null_device(1);
    auto started_in = host::open_at(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    MessageReader reader;
    std::vector<std::uint8_t> chunk(read_chunk);
    std::unique_ptr<FolderRuns> runs;
    std::string runs_folder;
    std::string out;
    double last_sent = seconds_now();
    for (;;) {
        std::optional<std::string> message = reader.next();
        if (!message) {
            const auto got = host::read_some(tasks, chunk);
            if (!got || *got == 0) end_child(0);
            reader.add(std::string_view(reinterpret_cast<const char*>(chunk.data()), *got));
            continue;
        }
        const Task task = task_from(*message);
        std::optional<std::string> not_entered;
        if (!started_in || !enter_folder(started_in->get())) not_entered = "the folder where the batch began is gone";
        if (!not_entered) {
            auto folder = host::open_at(AT_FDCWD, task.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (!folder) {
                not_entered = error_text(folder.error());
            } else if (auto entered = enter_folder(folder->get()); !entered) {
                not_entered = error_text(entered.error());
            }
        }
        // The runs of one folder share what they learn of it; a new folder starts afresh.
        if (!runs || runs_folder != task.folder) {
            runs = std::make_unique<FolderRuns>();
            runs_folder = task.folder;
        }
        std::optional<FolderFiles> listed;
        if (task.whole_folder && not_entered) {
            Report report;
            report.outcome = {Result::refused, 0, "korvelin-each: the folder cannot be entered: " + *not_entered};
            append_report(out, report);
        } else if (task.whole_folder) {
            auto files = regular_files_in(AT_FDCWD, ".");
            if (files) {
                listed = std::move(*files);
            } else {
                Report report;
                report.outcome = {Result::refused, 0, "korvelin-each: the folder cannot be read: " + error_text(files.error())};
                append_report(out, report);
            }
        }
        const std::size_t task_files = task.whole_folder ? (listed ? listed->size() : 0) : task.names.size();
        for (std::size_t at = 0; at < task_files; ++at) {
            if (worker_stops.load()) break;
            Report report;
            report.name = task.whole_folder ? std::string((*listed)[at]) : task.names[at];
            if (not_entered) {
                report.outcome.result = Result::refused;
                report.outcome.reason = "korvelin-each: the folder cannot be entered: " + *not_entered;
            } else {
                report.outcome = runs->convert(report.name);
            }
            append_report(out, report);
            // Reports go in batches, so that the driver is not woken for every file.
            if (out.size() >= report_batch || seconds_now() - last_sent >= report_every) {
                if (!write_all(reports, out)) end_child(stopped_by_a_worker_fault);
                out.clear();
                last_sent = seconds_now();
            }
        }
        append_report(out, Report{true, task_files, {}, {}});
        if (!write_all(reports, out)) end_child(stopped_by_a_worker_fault);
        out.clear();
        last_sent = seconds_now();
        if (worker_stops.load()) end_child(0);
    }
}

struct Worker {
    pid_t pid = -1;
    UniqueFd tasks;
    UniqueFd reports;
    std::string to_send;
    std::size_t sent = 0;
    // The folders of the tasks handed over and not yet done, oldest first, each with the key
    // that tells two spellings of one folder apart from two folders.
    struct Held {
        std::string folder;
        host::FileIdentity identity;
        std::uint64_t files = 0;  // as the driver counted them
    };
    std::deque<Held> held;
    MessageReader reader;
    bool reports_open = true;
};

struct Tally {
    std::uint64_t converted = 0;
    std::uint64_t refused = 0;
    std::uint64_t failed = 0;
    std::uint64_t handed_over = 0;
    std::vector<std::string> lines;  // of the files that did not convert, in the order they came
};

void count(Tally& tally, const std::string& path, const Outcome& outcome, bool quiet) {
    switch (outcome.result) {
        case Result::converted: ++tally.converted; return;
        case Result::refused: ++tally.refused; break;
        case Result::failed: ++tally.failed; break;
    }
    std::string line = path + ": " + outcome.reason;
    if (quiet) {
        line += '\n';
        host::write_fully(2, line.data(), line.size());
    } else {
        tally.lines.push_back(std::move(line));
    }
}

class Batch {
public:
    Batch(FileGroups& groups, const BatchSettings& settings) : groups_(groups), settings_(settings), bar_(settings.progress && !settings.quiet) {
        // A worker's place never moves: the driver keeps no pointer that a new one would spoil.
        workers_.reserve(settings.jobs);
    }

    int run() {
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) catch_signal_with_sender(signal_number, &on_stop);
        started_ = seconds_now();
        for (;;) {
            if (stop_signal.load() != 0 && !stopping_) stop();
            if (!stopping_) hand_over_what_fits();
            if (!stopping_ && !pending_ && groups_.finished()) close_finished_task_pipes();
            if (all_reports_in()) break;
            wait_and_take_reports();
            bar_.draw(progress());
        }
        for (Worker& worker : workers_) (void)wait_for_child(worker.pid);
        bar_.clear();
        return summary();
    }

private:
    Progress progress() const {
        return {tally_.converted + tally_.refused + tally_.failed, bytes_done_, given_out_, groups_.finished() && !pending_,
                seconds_now() - started_};
    }

    void hand_over_what_fits() {
        for (;;) {
            if (!pending_) {
                auto next = groups_.next();
                if (!next) return;
                if (next->refusal) {
                    ++given_out_;
                    count(tally_, next->refusal->path, Outcome{Result::refused, 0, next->refusal->reason}, settings_.quiet);
                    continue;
                }
                pending_ = std::move(next);
                given_out_ += pending_->files;
            }
            Worker* worker = worker_for(*pending_->task, pending_->files);
            if (worker == nullptr) return;
            append_task(worker->to_send, *pending_->task);
            pending_.reset();
        }
    }

    // The worker that holds the task's folder already, else one that holds none (started if
    // there is room for one more); none when the task has to wait, as it does for a worker that
    // has a task still to begin: the driver holds no more of a long list than that.
    Worker* worker_for(const Task& task, std::uint64_t files) {
        constexpr std::size_t tasks_held = 2;
        const auto identity = host::status_at(AT_FDCWD, task.folder.c_str(), host::Follow::links);
        const host::FileIdentity key = identity ? identity->identity : host::FileIdentity{};
        Worker* idle = nullptr;
        for (Worker& worker : workers_) {
            for (const Worker::Held& held : worker.held) {
                if ((identity && held.identity == key) || held.folder == task.folder) {
                    if (worker.held.size() >= tasks_held) return nullptr;
                    worker.held.push_back({task.folder, key, files});
                    return &worker;
                }
            }
            if (worker.held.empty() && idle == nullptr) idle = &worker;
        }
        if (idle == nullptr && workers_.size() < settings_.jobs) idle = start_worker();
        if (idle != nullptr) idle->held.push_back({task.folder, key, files});
        return idle;
    }

    Worker* start_worker() {
        auto tasks = make_pipe();
        auto reports = make_pipe();
        if (!tasks || !reports) return nullptr;
        auto child = start_child();
        if (!child) return nullptr;
        if (*child == 0) {
            for (Worker& other : workers_) {
                other.tasks.reset();
                other.reports.reset();
            }
            for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) default_signal(signal_number);
            tasks->write_end.reset();
            reports->read_end.reset();
            work(tasks->read_end.get(), reports->write_end.get());
        }
        Worker worker;
        worker.pid = *child;
        worker.tasks = std::move(tasks->write_end);
        worker.reports = std::move(reports->read_end);
        set_non_blocking(worker.tasks.get());
        set_non_blocking(worker.reports.get());
        workers_.push_back(std::move(worker));
        return &workers_.back();
    }

    void stop() {
        stopping_ = true;
        pending_.reset();
        for (Worker& worker : workers_) {
            if (stop_sent_by_a_process.load()) send_signal(worker.pid, stop_signal.load());
            send_signal(worker.pid, SIGUSR1);
            worker.tasks.reset();
            worker.to_send.clear();
        }
    }

    void close_finished_task_pipes() {
        for (Worker& worker : workers_) {
            if (worker.tasks.valid() && worker.sent == worker.to_send.size()) worker.tasks.reset();
        }
    }

    bool all_reports_in() const {
        if (!stopping_ && (pending_ || !groups_.finished())) return false;
        for (const Worker& worker : workers_) {
            if (worker.reports_open) return false;
        }
        return true;
    }

    void wait_and_take_reports() {
        std::vector<Waited> waited;
        for (Worker& worker : workers_) {
            if (worker.reports_open) waited.push_back({worker.reports.get(), false, false});
            if (worker.tasks.valid() && worker.sent < worker.to_send.size()) waited.push_back({worker.tasks.get(), true, false});
        }
        if (waited.empty()) return;
        wait_for_any(waited);
        for (Worker& worker : workers_) {
            send_tasks(worker);
            if (worker.reports_open) take_reports(worker);
        }
    }

    void send_tasks(Worker& worker) {
        if (!worker.tasks.valid() || worker.sent == worker.to_send.size()) return;
        const auto put = host::write_some(
            worker.tasks.get(), std::span(reinterpret_cast<const std::uint8_t*>(worker.to_send.data() + worker.sent), worker.to_send.size() - worker.sent));
        if (!put) return;
        worker.sent += *put;
        if (worker.sent == worker.to_send.size()) {
            worker.to_send.clear();
            worker.sent = 0;
        }
    }

    void take_reports(Worker& worker) {
        std::vector<std::uint8_t> chunk(read_chunk);
        const auto got = host::read_some(worker.reports.get(), chunk);
        if (!got && would_block(got.error())) return;
        if (!got || *got == 0) {
            worker.reports_open = false;
            worker.reports.reset();
            worker.tasks.reset();
            return;
        }
        worker.reader.add(std::string_view(reinterpret_cast<const char*>(chunk.data()), *got));
        while (auto message = worker.reader.next()) {
            const Report report = report_from(*message);
            if (report.task_done) {
                if (!worker.held.empty()) {
                    // The worker read the folder after the driver counted it.
                    given_out_ = given_out_ + report.task_files - std::min(given_out_, worker.held.front().files);
                    worker.held.pop_front();
                }
                continue;
            }
            const std::string folder = worker.held.empty() ? std::string(".") : worker.held.front().folder;
            bytes_done_ += report.outcome.bytes;
            count(tally_, report.name.empty() ? folder : joined_path(folder, report.name), report.outcome, settings_.quiet);
        }
    }

    int summary() {
        const std::uint64_t done = tally_.converted + tally_.refused + tally_.failed;
        const std::uint64_t not_started = given_out_ > done ? given_out_ - done : 0;
        if (!settings_.quiet) {
            std::string text = "korvelin-each: " + std::to_string(tally_.converted) + " converted, " + std::to_string(tally_.refused) +
                               " refused, " + std::to_string(tally_.failed) + " failed";
            if (stopping_) {
                text += "; stopped by a signal";
                if (not_started != 0) text += ", " + std::to_string(not_started) + " given and not started";
            }
            text += '\n';
            for (const std::string& line : tally_.lines) text += line + '\n';
            host::write_fully(2, text.data(), text.size());
        }
        if (stopping_) return 128 + stop_signal.load();
        return tally_.converted == done && not_started == 0 ? 0 : 1;
    }

    FileGroups& groups_;
    BatchSettings settings_;
    ProgressBar bar_;
    std::vector<Worker> workers_;
    std::optional<Next> pending_;
    Tally tally_;
    std::uint64_t given_out_ = 0;
    std::uint64_t bytes_done_ = 0;
    double started_ = 0;
    bool stopping_ = false;
};

}  // namespace

int run_batch(FileGroups& groups, const BatchSettings& settings) { return Batch(groups, settings).run(); }

}  // namespace korvelin::each
