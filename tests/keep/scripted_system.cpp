/*
 * Supplies the callbacks a keep run uses, answering each from the maps and flags a test filled in
 * and recording what was asked. Table() passes the ScriptedSystem as the context that each
 * callback casts back. OpenDisk turns a node into a handle, and Dispatch later uses DriveOf to
 * turn that handle back into the node's FakePlatform, so a request can only follow an open. The
 * record is shared by the disks' threads and guarded by `lock`, which is released before a hook or
 * a fake drive runs.
 */
#include "keep/scripted_system.h"

#include <algorithm>
#include <cstring>

namespace {

// The handle of the first disk opened; each next one adds one.
constexpr DriveHandle FirstHandle = 101;

ScriptedSystem& System(void* context) {
  return *static_cast<ScriptedSystem*>(context);
}

// Every read is recorded, even one that then fails, and its position picks the text. With two
// laterTexts, read 1 gets fileText, read 2 gets laterTexts[0], and reads 3 and 4 both get
// laterTexts[1]. `size` stays 0 unless the result is Read, and a text longer than `capacity` is
// reported as TooLarge, never cut.
ReadFileResult ReadFile(void* context, const char* path, std::uint8_t* bytes, std::size_t capacity,
                        std::size_t& size, char (&reason)[SystemReasonCapacity]) {
  ScriptedSystem& system = System(context);
  std::string text;
  {
    std::lock_guard<std::mutex> hold(system.lock);
    system.readPaths.emplace_back(path);
    std::size_t later = system.readPaths.size() - 1;
    text = later == 0 || system.laterTexts.empty()
               ? system.fileText
               : system.laterTexts[std::min(later, system.laterTexts.size()) - 1];
  }
  size = 0;
  if (system.fileResult == ReadFileResult::Unreadable) {
    std::snprintf(reason, sizeof reason, "Permission denied");
    return ReadFileResult::Unreadable;
  }
  if (system.fileResult == ReadFileResult::TooLarge || text.size() > capacity) {
    return ReadFileResult::TooLarge;
  }
  text.copy(reinterpret_cast<char*>(bytes), text.size());
  size = text.size();
  return ReadFileResult::Read;
}

// Leaves node.partition as the caller set it; only IdentifyNode sets that flag, for partitions.
bool FillNode(ScriptedSystem& system, const std::string& nodePath, DiskNode& node) {
  auto disk = system.disks.find(nodePath);
  if (disk == system.disks.end()) return false;
  std::snprintf(node.path, sizeof node.path, "%s", nodePath.c_str());
  node.number = disk->second.number;
  return true;
}

// oddLinks is asked first, so an entry there overrides a link of the same name. A link whose node
// is not in `disks` gives NotADisk, while a name in neither map gives Absent.
FindDiskResult FindDisk(void* context, const char* byIdName, DiskNode& node) {
  ScriptedSystem& system = System(context);
  auto odd = system.oddLinks.find(byIdName);
  if (odd != system.oddLinks.end()) return odd->second;
  auto link = system.links.find(byIdName);
  if (link == system.links.end()) return FindDiskResult::Absent;
  return FillNode(system, link->second, node) ? FindDiskResult::Found : FindDiskResult::NotADisk;
}

bool IdentifyNode(void* context, const char* path, DiskNode& node) {
  ScriptedSystem& system = System(context);
  auto partition = system.partitions.find(path);
  if (partition != system.partitions.end()) {
    std::snprintf(node.path, sizeof node.path, "%s", path);
    node.number = partition->second;
    node.partition = true;
    return true;
  }
  return FillNode(system, path, node);
}

DriveHandle OpenDisk(void* context, const DiskNode& node) {
  ScriptedSystem& system = System(context);
  std::lock_guard<std::mutex> hold(system.lock);
  // Recorded before the refusal below, so a disk that does not open still uses up a handle number.
  // This keeps a handle equal to FirstHandle plus its index in `opened`: the second open gives 102
  // and DriveOf looks up opened[1].
  system.opened.emplace_back(node.path);
  const ScriptedDisk& disk = system.disks.at(node.path);
  if (!disk.opens) return InvalidDriveHandle;
  // Opening the same node again reuses its FakePlatform and loads the scripted replies afresh.
  FakePlatform& drive = system.drives[node.path];
  drive.replies = disk.replies;
  return FirstHandle + static_cast<DriveHandle>(system.opened.size() - 1);
}

bool OnBattery(void* context) {
  return System(context).onBattery;
}

void Log(void* context, LogPriority priority, const char* line) {
  ScriptedSystem& system = System(context);
  {
    std::lock_guard<std::mutex> hold(system.lock);
    const char* mark = priority == LogPriority::Info      ? "I "
                       : priority == LogPriority::Warning ? "W "
                                                          : "E ";
    system.logged.push_back(mark + std::string(line));
  }
  // Called after the lock is released, because std::mutex is not recursive and a hook that takes
  // it would otherwise deadlock. The hook gets the line without its mark.
  if (system.afterLog) system.afterLog(line);
}

DiskLock LockDisk(void* context, const char* byIdName, int& lock) {
  ScriptedSystem& system = System(context);
  std::lock_guard<std::mutex> hold(system.lock);
  if (system.lockResult != DiskLock::Taken) return system.lockResult;
  system.locks.push_back(std::string("lock ") + byIdName);
  // The token is the entry's index in `locks`, where unlocks are appended too: lock A gives 0, its
  // unlock fills 1, and lock B gives 2. Entries must therefore never be removed or reordered.
  lock = static_cast<int>(system.locks.size() - 1);
  return DiskLock::Taken;
}

void UnlockDisk(void* context, int lock) {
  ScriptedSystem& system = System(context);
  std::lock_guard<std::mutex> hold(system.lock);
  // Drops the five characters of "lock " to get the name back.
  std::string name = system.locks.at(static_cast<std::size_t>(lock)).substr(5);
  system.locks.push_back("unlock " + name);
}

bool RecallLevel(void* context, const char* byIdName, DriveHandle /*drive*/, KeptLevel& level) {
  ScriptedSystem& system = System(context);
  std::lock_guard<std::mutex> hold(system.lock);
  auto kept = system.remembered.find(byIdName);
  if (kept == system.remembered.end()) return false;
  level = kept->second;
  return true;
}

// A null level forgets the name, so the next RecallLevel returns false.
void RememberLevel(void* context, const char* byIdName, DriveHandle /*drive*/,
                   const KeptLevel* level) {
  ScriptedSystem& system = System(context);
  std::lock_guard<std::mutex> hold(system.lock);
  if (level == nullptr) {
    system.remembered.erase(byIdName);
  } else {
    system.remembered[byIdName] = *level;
  }
}

}  // namespace

KeepSystem ScriptedSystem::Table() {
  // Filled by position, so the order must match the fields of KeepSystem.
  return KeepSystem{this, &ReadFile, &FindDisk,   &IdentifyNode, &OpenDisk,     &OnBattery,
                    &Log, &LockDisk, &UnlockDisk, &RecallLevel,  &RememberLevel};
}

void ScriptedSystem::Dispatch::WriteOutput(const char* bytes, std::size_t count) {
  std::lock_guard<std::mutex> hold(system_.lock);
  system_.printed.append(bytes, count);
}

Platform& ScriptedSystem::DrivePlatform() {
  return dispatch_;
}

// A handle that OpenDisk never gave makes at() throw. The node is copied out under the lock
// because another thread's open may reallocate `opened`; the returned reference outlives the lock
// because a std::map does not move its elements on insertion.
FakePlatform& ScriptedSystem::DriveOf(DriveHandle drive, std::string* node) {
  std::lock_guard<std::mutex> hold(lock);
  const std::string& path = opened.at(static_cast<std::size_t>(drive - FirstHandle));
  if (node != nullptr) *node = path;
  return drives.at(path);
}

void ScriptedSystem::Dispatch::CloseDrive(DriveHandle drive) {
  system_.DriveOf(drive).CloseDrive(drive);
}

int ScriptedSystem::Dispatch::SendAtaPassThrough(DriveHandle drive, AtaRequest& request,
                                                 std::uint32_t inputLength,
                                                 std::uint32_t outputLength,
                                                 std::uint32_t& bytesReturned) {
  std::string node;
  FakePlatform& fake = system_.DriveOf(drive, &node);
  if (system_.beforeRequest) system_.beforeRequest(node);
  return fake.SendAtaPassThrough(drive, request, inputLength, outputLength, bytesReturned);
}

// Threads log in no fixed order, so sorting gives tests something stable to compare. It reads
// `logged` without the lock, so call it once the disks' threads are done.
std::vector<std::string> ScriptedSystem::SortedLog() {
  std::vector<std::string> sorted = logged;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

std::vector<int> ScriptedSystem::CommandsSentTo(const std::string& node) {
  // Uses find, since operator[] would add a drive for a disk that was never opened.
  auto drive = drives.find(node);
  return drive == drives.end() ? std::vector<int>{} : drive->second.CommandsSent();
}
