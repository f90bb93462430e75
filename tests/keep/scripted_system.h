// A scripted system for kestrune-apply's run: a file, the disks its names lead to, a power
// source, and one fake drive per disk, each answered from its own script so that disks set
// side by side never share one. Records what the run logged and opened.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "keep/keep_system.h"

struct ScriptedDisk {
  std::string node;      // "/dev/sda"
  std::uint64_t number;  // the device number; two names of one disk share it
  bool opens = true;
  std::vector<FakeReply> replies;
};

struct ScriptedSystem {
  // Script.
  ReadFileResult fileResult = ReadFileResult::Read;
  std::string fileText;
  std::vector<std::string> laterTexts;       // the file at each later read; the last one repeats
  std::map<std::string, std::string> links;  // by-id name -> node of one of `disks`
  std::map<std::string, FindDiskResult> oddLinks;   // by-id name -> Absent, NotADisk, NotAta
  std::map<std::string, ScriptedDisk> disks;        // node -> disk
  std::map<std::string, std::uint64_t> partitions;  // node -> device number
  bool onBattery = false;
  // Called on the disk's thread before each request reaches its drive, and after each line
  // is logged (outside the record's lock).
  std::function<void(const std::string& node)> beforeRequest;
  std::function<void(const std::string& line)> afterLog;
  DiskLock lockResult = DiskLock::Taken;  // what lockDisk answers (Taken: it records the lock)
  // The levels remembered in the run folder, by name; a run writes them as it sets disks.
  std::map<std::string, KeptLevel> remembered;

  // Record; `logged` is written from every disk's thread.
  std::mutex lock;
  std::vector<std::string> logged;             // "I line", "W line" or "E line"
  std::vector<std::string> readPaths;          // every read, from any thread
  std::map<std::string, FakePlatform> drives;  // node -> its drive, once opened
  std::vector<std::string> opened;
  std::vector<std::string> locks;  // "lock NAME" and "unlock NAME", in order
  std::string printed;             // standard output

  KeepSystem Table();
  // The platform the run sends through: each handle is one disk's FakePlatform.
  Platform& DrivePlatform();

  std::vector<std::string> SortedLog();
  std::vector<int> CommandsSentTo(const std::string& node);

 private:
  class Dispatch : public Platform {
   public:
    explicit Dispatch(ScriptedSystem& system) : system_(system) {}
    DriveHandle OpenDrive(const wchar_t*) override { return InvalidDriveHandle; }
    void CloseDrive(DriveHandle drive) override;
    int SendAtaPassThrough(DriveHandle drive, AtaRequest& request, std::uint32_t inputLength,
                           std::uint32_t outputLength, std::uint32_t& bytesReturned) override;
    void WriteOutput(const char* bytes, std::size_t count) override;
    bool OutputIsConsole() override { return false; }
    void WaitForKey() override {}
    void SleepMilliseconds(std::uint32_t) override {}
    int WidenModelText(const char*, wchar_t*, int) override { return 0; }

   private:
    ScriptedSystem& system_;
  };
  friend class Dispatch;
  FakePlatform& DriveOf(DriveHandle drive, std::string* node = nullptr);
  Dispatch dispatch_{*this};
};
