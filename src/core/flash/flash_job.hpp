#pragma once
// One real write to one device, as the single flash and every device of the station run it: a
// sequence of esptool runs, each started when the one before has ended.
//
//   look      the device program reads chip, security state, partition table and OTA data; the
//             security gate refuses what would brick the device (unless forced), and in mode "app"
//             an OTA data that selects another slot than 0x10000 is erased in the same write
//   backup    (when asked) the regions about to be overwritten are read into a backup folder,
//             checked and sealed before the first byte is written; a failed backup writes nothing
//   write     esptool writes the pinned copy of the image (and erases the OTA data)
//   check     the device program reads the table and OTA data back: the slot that will boot must
//             hold what was written, else the job fails
// A restore writes a backup's regions back, then reads them back and compares their SHA-256.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/result.hpp"
#include "core/flash/backup_store.hpp"
#include "core/flash/device_card.hpp"
#include "core/flash/esptool_run.hpp"
#include "core/flash/esptool_version.hpp"
#include "core/flash/flash_mode.hpp"
#include "core/flash/pinned_image.hpp"
#include "core/flash/security_gate.hpp"

namespace tavro {

enum class JobStep { Look, Backup, Write, Check, ReadBack };
enum class JobOutcome { Running, Succeeded, Failed, Aborted };

struct JobRequest {
    std::string python;
    std::optional<EsptoolVersion> version;
    std::string port;
    bool force = false;
    bool backup = false;
    std::filesystem::path backups_root;  // <data folder>/backups
    // A write: the pinned image, written in `mode`; `plaintext` when it parses as an ESP image.
    FlashMode mode = FlashMode::Full;
    std::shared_ptr<PinnedImage> image;
    std::string shown_path;  // the user's path, for the command text
    bool plaintext = true;
    // A restore: the backup (its files are in `restore_folder`).
    std::optional<BackupRecord> restore;
    std::filesystem::path restore_folder;
};

// What happens in a job, for its owner's log and view.
struct JobSink {
    std::function<void(LineEntry&)> line;          // an esptool line, in order
    std::function<void(const LineEntry&)> shown;   // an update esptool has not ended yet
    std::function<void(const std::string&)> note;  // a line of the program's own
    std::function<void(const std::string& stage, std::optional<std::uint8_t> progress)> stage;
};

// A job goes on by itself: each run's end starts the next step on the run's waiting thread, so a
// backup is followed by its write whether or not anybody asks. What happens meanwhile is kept
// until the owner's next advance hands it over, in order. Every member is behind the job's lock.
class FlashJob {
public:
    // Starts the look at the device. `ended` runs on the waiting thread after each run's end has
    // been taken in (the job's lock released). Fails with the message for the user when esptool
    // cannot be started.
    static Result<std::shared_ptr<FlashJob>> start(JobRequest request, std::function<void()> ended = {});

    // Hands over what happened since the last call and what the current run printed; when that
    // run has ended, goes on. Returns the outcome as of what was handed over.
    JobOutcome advance(const JobSink& sink);
    // Kills the current run; the job ends as aborted.
    void abort();

    JobOutcome outcome() const;
    // The write's command text, shown before the job starts.
    std::string write_command() const;
    // The run under way (its finished flag tells when advance has something to do).
    RealRun run() const;
    int exit_code() const;
    // Why the job failed when esptool did not (gate, backup, boot check); empty otherwise.
    std::string failure() const;
    GateRefusal refusal() const;
    std::optional<DeviceCard> card() const;
    std::string backup_id() const;
    std::string boot() const;  // "设备将启动：…"

private:
    FlashJob() = default;
    // The step logic behind advance, the lock held.
    void step(const JobSink& sink);
    // A run has ended (its waiting thread): go on, keeping what happens for the owner.
    void run_ended();
    JobSink keeping_sink();

    mutable std::mutex mutex_;
    std::weak_ptr<FlashJob> self_;
    // What happened while nobody was handed it: an esptool line, a note, or a stage.
    struct Kept {
        std::optional<LineEntry> line;
        std::optional<std::string> note;
        std::optional<std::pair<std::string, std::optional<std::uint8_t>>> stage;
    };
    std::deque<Kept> kept_;
    Result<void> launch(const EsptoolCommand& command);
    void fail_with(const JobSink& sink, std::string why);
    void after_look(const JobSink& sink);
    void after_backup(const JobSink& sink);
    void after_write(const JobSink& sink);
    void after_check(const JobSink& sink);
    void after_read_back(const JobSink& sink);
    void start_write(const JobSink& sink);
    void start_step(const JobSink& sink, JobStep step, const EsptoolCommand& command, const char* stage,
                    std::optional<std::uint8_t> progress);

    JobRequest request_;
    std::function<void()> ended_;
    JobStep step_ = JobStep::Look;
    JobOutcome outcome_ = JobOutcome::Running;
    RealRun run_;
    std::string answer_;  // the device program's answer line of the current run
    bool answer_too_long_ = false;
    int exit_code_ = 0;
    std::string failure_;
    GateRefusal refusal_ = GateRefusal::None;
    std::optional<DeviceAnswer> device_;
    std::optional<DeviceCard> card_;
    std::vector<FlashRegion> writes_;  // regions the write covers
    struct WriteFile {
        std::uint32_t address;
        std::string path;   // given to esptool
        std::string shown;  // in the command text
    };
    std::vector<WriteFile> files_;
    std::optional<BackupFolder> backup_folder_;
    std::string backup_id_;
    std::string boot_;
    std::string write_command_;
    bool verify_ = false;
    bool verify_refused_ = false;
    bool repeated_ = false;
};

}  // namespace tavro
