/*
 * Carries out a flash or a restore as a chain of processes: a look at the device, a backup if
 * asked for, the write, then a boot check or, for a restore, a read-back. step() drains the
 * current process and, once it has ended, calls the after_ method of that step, which launches the
 * next process or settles the outcome. It is driven both by the caller's advance() and by the
 * waiting thread's run_ended(), under one mutex. What the waiting thread produces is kept and
 * replayed in order by the next advance().
 */
#include "core/flash/flash_job.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/common/path_text.hpp"
#include "core/firmware/esp_image_format.hpp"
#include "core/flash/flash_texts.hpp"
#include "core/flash/station_record.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// The shifts round down: 4194304 bytes read as "4 MiB", 1.5 MiB as "1 MiB".
std::string size_text(std::optional<std::uint64_t> bytes) {
    if (!bytes) return kUnknownValue;
    if (*bytes >= (1u << 20)) return fmt::format("{} MiB", *bytes >> 20);
    return fmt::format("{} KiB", *bytes >> 10);
}

std::string or_unknown(const std::string& text) { return text.empty() ? kUnknownValue : text; }

// Compares the distance from the region's start, as offset + size could overflow 32 bits for a
// region at the top of the range. The first test keeps the subtraction from wrapping.
bool covers(const FlashRegion& region, std::uint32_t offset) {
    return offset >= region.offset && offset - region.offset < region.size;
}

}  // namespace

Result<std::shared_ptr<FlashJob>> FlashJob::start(JobRequest request, std::function<void()> ended) {
    std::shared_ptr<FlashJob> job(new FlashJob());
    // Held until the first process is launched: should that one end at once, run_ended() waits
    // here until the job is fully set up.
    std::lock_guard lock(job->mutex_);
    // Must be set before launch(), which takes the weak reference for the waiting thread from it.
    job->self_ = job;
    job->request_ = std::move(request);
    job->ended_ = std::move(ended);
    const JobRequest& r = job->request_;
    // files_ and writes_ are filled in step: the first is what esptool is told to write, the
    // second the flash regions this touches, as the gate, the backup and the read-back need them.
    if (r.restore) {
        for (const BackupRegion& region : r.restore->regions) {
            const std::string file = path_text(backup_region_file(r.restore_folder, region.region.offset));
            job->files_.push_back({region.region.offset, file, file});
            job->writes_.push_back(region.region);
        }
    } else {
        const std::uint32_t address = static_cast<std::uint32_t>(
            r.mode == FlashMode::Full ? esp_image::kBootloaderOffset : esp_image::kAppOffset);
        job->files_.push_back({address, path_text(r.image->file), r.shown_path});
        job->writes_.push_back({address, static_cast<std::uint32_t>(r.image->size)});
    }
    std::vector<EsptoolWrite> files;
    for (const WriteFile& file : job->files_) files.push_back({file.address, file.path, file.shown});
    // Makes write_command() usable from the start. start_write() sets it again, since the look may
    // add a file and a retry may change the options.
    job->write_command_ = esptool_write_command(r.python, r.port, files, r.version).text;
    TAVRO_TRY_VOID(job->launch(device_program_command(r.python, r.port, DeviceAction::Check)));
    return job;
}

Result<void> FlashJob::launch(const EsptoolCommand& command) {
    // Each process must give its own answer; one left from the step before would otherwise pass
    // for it.
    answer_.clear();
    answer_too_long_ = false;
    // A weak reference, so a thread still waiting for esptool does not keep a dropped job alive;
    // if the job is gone, the callback does nothing.
    std::weak_ptr<FlashJob> weak = self_;
    TAVRO_TRY(run_, start_esptool(command, [weak] {
                  if (auto job = weak.lock()) job->run_ended();
              }));
    return {};
}

// Runs on the waiting thread after each process of the chain, not just the last, so the next step
// starts without waiting for the caller's next advance().
void FlashJob::run_ended() {
    {
        std::lock_guard lock(mutex_);
        step(keeping_sink());
    }
    // Called with the mutex released, because a callback that asks for outcome() or another getter
    // needs that mutex.
    if (ended_) ended_();
}

// Each kept entry holds exactly one of line, note and stage. One queue for all three preserves
// their order among each other.
JobSink FlashJob::keeping_sink() {
    JobSink sink;
    sink.line = [this](LineEntry& entry) { kept_.push_back({entry, std::nullopt, std::nullopt}); };
    // Unended updates are a momentary state, out of date by the time advance() would replay them.
    sink.shown = [](const LineEntry&) {};
    sink.note = [this](const std::string& note) { kept_.push_back({std::nullopt, note, std::nullopt}); };
    sink.stage = [this](const std::string& stage, std::optional<std::uint8_t> progress) {
        kept_.push_back({std::nullopt, std::nullopt, std::pair(stage, progress)});
    };
    return sink;
}

JobOutcome FlashJob::outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

std::string FlashJob::write_command() const {
    std::lock_guard lock(mutex_);
    return write_command_;
}

// The copy shares its records with the running threads, so it stays usable when the next launch()
// replaces run_.
RealRun FlashJob::run() const {
    std::lock_guard lock(mutex_);
    return run_;
}

int FlashJob::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

std::string FlashJob::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

GateRefusal FlashJob::refusal() const {
    std::lock_guard lock(mutex_);
    return refusal_;
}

std::optional<DeviceCard> FlashJob::card() const {
    std::lock_guard lock(mutex_);
    return card_;
}

std::string FlashJob::backup_id() const {
    std::lock_guard lock(mutex_);
    return backup_id_;
}

std::string FlashJob::boot() const {
    std::lock_guard lock(mutex_);
    return boot_;
}

// Expects mutex_ to be held, like the other private steps. The command is noted before the launch,
// so a refused start appears in the log below the command it concerns.
void FlashJob::start_step(const JobSink& sink, JobStep step, const EsptoolCommand& command, const char* stage,
                          std::optional<std::uint8_t> progress) {
    step_ = step;
    sink.note("$ " + command.text);
    sink.stage(stage, progress);
    if (auto started = launch(command); !started) fail_with(sink, started.error());
}

// Sets a message besides the outcome. Where esptool itself failed, the steps set the outcome alone
// and leave the explanation to its lines and exit code.
void FlashJob::fail_with(const JobSink& sink, std::string why) {
    failure_ = std::move(why);
    outcome_ = JobOutcome::Failed;
    sink.note(failure_);
}

// Does nothing once the outcome is settled, so a success or failure is not overwritten. The killed
// process still leads to run_ended(), but step() returns at once when the outcome is no longer
// Running, and no further step is launched.
void FlashJob::abort() {
    std::lock_guard lock(mutex_);
    if (outcome_ != JobOutcome::Running) return;
    kill_esptool(run_);
    outcome_ = JobOutcome::Aborted;
}

// Replays what was kept before draining anew, so lines of an earlier step come before those of the
// current one. The sink is called with mutex_ held: a slow one holds up abort(), the getters and
// the waiting thread.
JobOutcome FlashJob::advance(const JobSink& sink) {
    std::lock_guard lock(mutex_);
    while (!kept_.empty()) {
        Kept kept = std::move(kept_.front());
        kept_.pop_front();
        if (kept.line) sink.line(*kept.line);
        if (kept.note) sink.note(*kept.note);
        if (kept.stage) sink.stage(kept.stage->first, kept.stage->second);
    }
    step(sink);
    return outcome_;
}

void FlashJob::step(const JobSink& sink) {
    if (outcome_ != JobOutcome::Running) return;
    const std::string_view prefix = kDeviceLinePrefix;
    const bool done = drain_esptool(
        run_,
        [&](LineEntry& entry) {
            // Lines with this prefix carry the device program's answer and do not reach the log.
            // The last one of acceptable length counts, but a single line over the limit marks the
            // whole answer as unusable.
            if (entry.line.starts_with(prefix)) {
                if (entry.line.size() - prefix.size() > kMaxDeviceLine) answer_too_long_ = true;
                else answer_ = entry.line.substr(prefix.size());
                return;
            }
            if (step_ == JobStep::Write) {
                // A refusal to be repeated without --verify is no failure to explain.
                if (verify_ && !repeated_ && refuses_verify(entry.line)) {
                    // Only remembered here; after_write() decides on the retry once the exit code
                    // is known.
                    verify_refused_ = true;
                    entry.hint.reset();
                }
            } else {
                // Only the write's lines tell how far the job is; the others keep the step's stage.
                entry.progress.reset();
                // An error line keeps its stage, so a failure in one of these steps still shows as
                // an error.
                if (!entry.error) entry.stage.reset();
            }
            sink.line(entry);
        },
        [&](const LineEntry& shown) {
            if (step_ == JobStep::Write) sink.shown(shown);
        });
    if (!done) return;
    // Final by now: the waiter stores the exit code before it sets the finished flag that
    // drain_esptool() reads.
    exit_code_ = run_.exit_code->load();
    switch (step_) {
        case JobStep::Look: return after_look(sink);
        case JobStep::Backup: return after_backup(sink);
        case JobStep::Write: return after_write(sink);
        case JobStep::Check: return after_check(sink);
        case JobStep::ReadBack: return after_read_back(sink);
    }
}

// Makes every decision that must come before the flash is touched. The order matters: the OTA data
// region is added first, so the gate judges it and the backup saves it along with the image's
// region.
void FlashJob::after_look(const JobSink& sink) {
    if (exit_code_ != 0) {
        outcome_ = JobOutcome::Failed;  // esptool's own failure, told by its lines and exit code
        return;
    }
    if (answer_too_long_ || answer_.empty())
        return fail_with(sink, fmt::format(kDeviceProbeFailed, fmt::format(kDeviceAnswerMissing, exit_code_)));
    auto answer = parse_device_answer(answer_);
    if (!answer) return fail_with(sink, fmt::format(kDeviceProbeFailed, answer.error()));
    device_ = std::move(*answer);
    card_ = device_card(request_.port, *device_);
    const DeviceCard& card = *card_;
    sink.note(fmt::format(kDeviceIsLog, card.chip, or_unknown(card.revision), or_unknown(card.mac),
                          size_text(card.flash_size)));

    // In mode "app" the image goes to 0x10000; a bootloader that OTA data sends to another slot
    // would go on booting the old app there. Erasing the OTA data in the same run makes it boot
    // the app at 0x10000, as after a fresh flash.
    if (!request_.restore && request_.mode == FlashMode::App && card.otadata && card.first_try &&
        card.first_try->partition.offset != esp_image::kAppOffset && card.otadata->size > 0) {
        const PartitionEntry& ota = *card.otadata;
        auto erased = request_.image->erased_file(ota.size);
        if (!erased) return fail_with(sink, erased.error());
        // Appended behind the image, because after_check() takes writes_.front() for the image's
        // region.
        files_.push_back({ota.offset, path_text(*erased), path_text(*erased)});
        writes_.push_back({ota.offset, ota.size});
        sink.note(fmt::format(kOtaDataEraseLog, card.first_try->partition.label, card.first_try->partition.offset,
                              esp_image::kAppOffset, ota.offset, ota.size));
    }

    bool plaintext = request_.plaintext;
    // For a restore the regions decide instead of the request: one region that holds an app is
    // enough to count as plaintext.
    if (request_.restore)
        plaintext = std::any_of(request_.restore->regions.begin(), request_.restore->regions.end(),
                                [](const BackupRegion& region) { return region.app.has_value(); });
    refusal_ = security_gate(card.security, plaintext, writes_);
    if (refusal_ != GateRefusal::None) {
        // With force the refusal becomes a note and the job goes on, but refusal_ keeps its value
        // for refusal().
        if (!request_.force) return fail_with(sink, gate_refusal_text(refusal_));
        sink.note(fmt::format(kGateForcedLog, gate_refusal_text(refusal_)));
    }
    // A device whose MAC could not be read has an empty one here, which does not match a backup
    // that names its device.
    if (request_.restore && request_.restore->mac != card.mac) {
        const std::string why =
            fmt::format(kBackupOtherDevice, request_.restore->id, request_.restore->mac, or_unknown(card.mac));
        if (!request_.force) return fail_with(sink, why);
        sink.note(fmt::format(kGateForcedLog, why));
    }

    if (!request_.backup) return start_write(sink);
    // The backup folder is created by MAC address, so without one the job ends here, even with
    // force.
    if (card.mac.empty()) return fail_with(sink, fmt::format(kBackupFailed, kBackupNeedsMac));
    auto folder = create_backup_folder(request_.backups_root, card.mac, std::chrono::system_clock::now());
    if (!folder) return fail_with(sink, fmt::format(kBackupFailed, folder.error()));
    backup_folder_ = *folder;
    sink.note(fmt::format(kBackupStartedLog, path_text(folder->path)));
    // Passing writes_ reads back exactly the regions the write is about to replace.
    start_step(sink, JobStep::Backup,
               device_program_command(request_.python, request_.port, DeviceAction::Read, writes_,
                                      path_text(folder->path)),
               kFlashStageBackup, std::nullopt);
}

// The write starts only after the backup is sealed. Any failure before that removes the unfinished
// folder and ends the job with the flash still unwritten.
void FlashJob::after_backup(const JobSink& sink) {
    auto give_up = [&](const std::string& why) {
        std::error_code ignored;
        fs::remove_all(backup_folder_->path, ignored);
        fail_with(sink, fmt::format(kBackupFailed, why));
    };
    // Unlike in the other steps, a bad exit code goes through give_up(), as the folder has to be
    // removed too.
    if (exit_code_ != 0) return give_up(fmt::format(kEsptoolExitCode, exit_code_));
    auto answer = parse_device_answer(answer_);
    if (answer_too_long_ || answer_.empty() || !answer)
        return give_up(answer ? fmt::format(kDeviceAnswerMissing, exit_code_) : answer.error());
    BackupRecord record;
    record.created = utc_timestamp(std::chrono::system_clock::now());
    record.chip = card_->chip;
    record.mac = card_->mac;
    record.port = request_.port;
    record.reason = request_.restore ? fmt::format(kRestoreName, request_.restore->id)
                                     : path_name(path_from_utf8(request_.shown_path));
    std::uint64_t total = 0;
    for (const FlashRegion& region : writes_) {
        // The checksum stays empty at this point; the sums the device program reported are handed
        // to seal_backup() next to the record.
        record.regions.push_back({region, "", std::nullopt});
        total += region.size;
    }
    auto sealed = seal_backup(*backup_folder_, std::move(record), answer->regions);
    if (!sealed) return give_up(sealed.error());
    // Set only after sealing, so backup_id() does not name a backup that was given up.
    backup_id_ = sealed->id;
    sink.note(fmt::format(kBackupDoneLog, sealed->regions.size(), total));
    start_write(sink);
}

void FlashJob::start_write(const JobSink& sink) {
    std::vector<EsptoolWrite> files;
    for (const WriteFile& file : files_) files.push_back({file.address, file.path, file.shown});
    // Repeated without --verify: esptool 5 refused it (its version could not be read).
    const auto version = repeated_ ? std::optional(EsptoolVersion{5, 0, 0}) : request_.version;
    const EsptoolCommand command = esptool_write_command(request_.python, request_.port, files, version);
    write_command_ = command.text;
    // step() reads this: a refusal of --verify counts only if this command really passed it.
    verify_ = command.verify;
    step_ = JobStep::Write;
    if (repeated_) sink.note("$ " + command.text);
    sink.stage(kFlashStageConnectDevice, std::uint8_t{0});
    if (auto started = launch(command); !started) fail_with(sink, started.error());
}

void FlashJob::after_write(const JobSink& sink) {
    if (exit_code_ != 0) {
        // At most one retry: repeated_ is set before start_write(), which then asks for the
        // command line of version 5.0.0, and a second failure falls through to Failed.
        if (verify_refused_ && !repeated_) {
            sink.note(kVerifyRefusedRetry);
            repeated_ = true;
            return start_write(sink);
        }
        outcome_ = JobOutcome::Failed;
        return;
    }
    // With secure download on, neither the boot check nor the read-back is run; success then rests
    // on the write's exit code alone.
    if (card_ && card_->security.secure_download) {
        sink.note(kBootUncheckedLog);
        outcome_ = JobOutcome::Succeeded;
        return;
    }
    if (request_.restore) {
        return start_step(sink, JobStep::ReadBack,
                          device_program_command(request_.python, request_.port, DeviceAction::Sums, writes_),
                          kFlashStageReadBack, std::nullopt);
    }
    start_step(sink, JobStep::Check, device_program_command(request_.python, request_.port, DeviceAction::Check),
               kFlashStageBootCheck, std::nullopt);
}

// Judges the flash by a fresh look at the device. The new card stays local, so card() goes on
// describing the device as it was before the write.
void FlashJob::after_check(const JobSink& sink) {
    if (exit_code_ != 0) {
        outcome_ = JobOutcome::Failed;
        return;
    }
    auto answer = parse_device_answer(answer_);
    if (answer_too_long_ || answer_.empty() || !answer)
        return fail_with(sink,
                         fmt::format(kDeviceProbeFailed,
                                     answer ? fmt::format(kDeviceAnswerMissing, exit_code_) : answer.error()));
    const DeviceCard after = device_card(request_.port, *answer);
    // The message tells two cases apart: no partitions were found at all, or there are some but
    // none to boot an app from.
    if (!after.first_try) {
        return fail_with(sink, fmt::format(kBootsNothing,
                                           after.partitions.empty()
                                               ? fmt::format(kNoPartitionTableAt, esp_image::kPartitionTableOffset)
                                               : std::string(kNoAppPartition)));
    }
    // The slot the bootloader tries first boots what was written when its first bytes are the
    // image's bytes there (whether those make a sound app is the pre-flight check's business).
    const BootSlot& boot = *after.first_try;
    // The image's own region, even when an OTA data region follows it. A slot's place in the image
    // is its offset less the region's: in mode "app" a slot at 0x10000 is compared from byte 0 of
    // the file.
    const FlashRegion written = writes_.front();
    // Stays false when the slot lies outside the written region, when no first bytes were read
    // from it, or when the image yields none to compare. Each of these is reported as the old app
    // booting.
    bool ours = false;
    if (covers(written, boot.partition.offset) && !boot.head.empty()) {
        auto expected = request_.image->bytes_at(boot.partition.offset - written.offset, boot.head.size());
        ours = expected && *expected == boot.head;
    }
    if (!ours) return fail_with(sink, fmt::format(kBootsOldApp, boot.partition.label, boot.partition.offset));
    boot_ = boot_text(boot);
    sink.note(boot_);
    outcome_ = JobOutcome::Succeeded;
}

// Compares the checksum of each region now in flash with the one recorded in the backup; the first
// difference fails the job, and its message names the offset and both sums.
void FlashJob::after_read_back(const JobSink& sink) {
    if (exit_code_ != 0) {
        outcome_ = JobOutcome::Failed;
        return;
    }
    auto answer = parse_device_answer(answer_);
    if (answer_too_long_ || answer_.empty() || !answer)
        return fail_with(sink,
                         fmt::format(kDeviceProbeFailed,
                                     answer ? fmt::format(kDeviceAnswerMissing, exit_code_) : answer.error()));
    for (const BackupRegion& region : request_.restore->regions) {
        const auto sum = std::find_if(answer->regions.begin(), answer->regions.end(),
                                      [&](const RegionSum& s) { return s.region == region.region; });
        // A region missing from the answer gets the text for an unknown value, which matches no
        // checksum and so fails like a wrong one.
        const std::string actual = sum == answer->regions.end() ? std::string(kUnknownValue) : sum->sha256;
        if (actual != region.sha256)
            return fail_with(sink, fmt::format(kRestoreVerifyFailed, region.region.offset, actual, region.sha256));
    }
    sink.note(fmt::format(kRestoreVerifiedLog, request_.restore->regions.size()));
    outcome_ = JobOutcome::Succeeded;
}

}  // namespace tavro
