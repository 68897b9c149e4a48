// Each run's memory and processes bounded as a whole: a cgroup for each student's box, whose runs
// go one at a time, made under a folder of the grader's, wherever the grader may make one. A limit on one process's
// address space does not bound a run: its processes each have their own, and what they write into the sandbox's tmpfs
// folders is memory that no process holds. A cgroup's memory counts both, and its process count
// holds whatever user the run's processes are.
//
// cgroup v2 (one hierarchy) is used where its root has the memory controller to hand on, which
// takes root's rights to make a folder at its top; cgroup v1 where its memory hierarchy (and its
// pids hierarchy, if there is one) lets the grader make a folder beside its own. Elsewhere no
// cgroup is made, and each process's own limits are the bound.

#include "grade.h"

namespace grade {

namespace {

// The cgroup folders the grader made for itself, removed on every way out.
std::vector<std::string> g_parents;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

std::vector<std::string> lines_of(const std::string& path) {
  std::string why;
  const std::string text = contents_of(path, why).value_or("");
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(rest.size(), end + 1));
  }
  return lines;
}

std::vector<std::string> words_of(std::string_view line, char between) {
  std::vector<std::string> words;
  while (!line.empty()) {
    const std::size_t end = std::min(line.find(between), line.size());
    words.emplace_back(line.substr(0, end));
    line.remove_prefix(std::min(line.size(), end + 1));
  }
  return words;
}

// Writes a value into a cgroup's file; false, with errno, when the kernel refuses it.
bool put(const std::string& path, std::string_view value) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && write_fully(fd, value);
  return (fd < 0 || close(fd) == 0) && written;
}

// A hierarchy: where it is mounted, the part of it this process sees at that point, and this
// process's own folder in it.
struct Hierarchy {
  std::string mount;
  std::string own;
};

// The hierarchy of cgroup v2 (controller empty) or of the v1 controller named, if mounted.
std::optional<Hierarchy> hierarchy_of(std::string_view controller) {
  std::optional<Hierarchy> found;
  for (const std::string& line : lines_of("/proc/self/mountinfo")) {
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) {
      continue;
    }
    const std::vector<std::string> before = words_of(std::string_view(line).substr(0, dash), ' ');
    const std::vector<std::string> after = words_of(std::string_view(line).substr(dash + 3), ' ');
    if (before.size() < 5 || after.size() < 3 || before[3] != "/") {
      continue;  // a part of a hierarchy bound elsewhere: its paths are not the kernel's
    }
    const bool v2 = after[0] == "cgroup2";
    const std::vector<std::string> options = words_of(after[2], ',');
    if ((controller.empty() && v2) || (!controller.empty() && after[0] == "cgroup" && is_one_of(controller, options))) {
      found = Hierarchy{before[4], ""};
    }
  }
  if (!found) {
    return std::nullopt;
  }
  for (const std::string& line : lines_of("/proc/self/cgroup")) {
    const std::vector<std::string> parts = words_of(line, ':');
    if (parts.size() == 3 &&
        (controller.empty() ? parts[0] == "0" && parts[1].empty() : is_one_of(controller, words_of(parts[1], ',')))) {
      found->own = parts[2];
      return found;
    }
  }
  return std::nullopt;
}

// A folder of the grader's own where its runs' cgroups go; empty when it cannot make one.
std::string make_parent(const std::string& under) {
  std::string folder = under + "/addrtrans-grade." + std::to_string(getpid());
  if (mkdir(folder.c_str(), 0755) != 0) {
    return "";
  }
  g_parents.push_back(folder);
  return folder;
}

// Ends whatever is left in a run's cgroup and removes it; false when it cannot be removed yet.
bool remove_group(const std::string& folder) {
  if (rmdir(folder.c_str()) == 0 || errno == ENOENT) {
    return true;
  }
  if (!put(folder + "/cgroup.kill", "1")) {
    for (const std::string& pid : lines_of(folder + "/cgroup.procs")) {
      const auto number = number_of(pid, 1, std::numeric_limits<pid_t>::max());
      if (number) {
        kill(static_cast<pid_t>(*number), SIGKILL);
      }
    }
  }
  return rmdir(folder.c_str()) == 0;
}

}  // namespace

Cgroups make_cgroups() {
  Cgroups made;
  if (geteuid() != 0) {
    return made;
  }
  const auto v2 = hierarchy_of("");
  const std::vector<std::string> top =
      v2 ? lines_of(v2->mount + "/cgroup.subtree_control") : std::vector<std::string>();
  const std::vector<std::string> handed_on = top.empty() ? top : words_of(top[0], ' ');
  if (v2 && is_one_of("memory", handed_on)) {
    const std::string parent = make_parent(v2->mount);
    if (!parent.empty() &&
        put(parent + "/cgroup.subtree_control", is_one_of("pids", handed_on) ? "+memory +pids" : "+memory")) {
      made.v2 = true;
      made.parents = {parent};
    }
    return made;
  }
  const auto memory = hierarchy_of("memory");
  const std::string parent = memory ? make_parent(memory->mount + memory->own) : "";
  if (!parent.empty()) {
    made.parents = {parent};
    const auto pids = hierarchy_of("pids");
    const std::string pids_parent = pids ? make_parent(pids->mount + pids->own) : "";
    if (!pids_parent.empty()) {
      made.parents.push_back(pids_parent);
    }
  }
  return made;
}

std::vector<std::string> make_run_group(const Cgroups& cgroups, const GroupBounds& bounds) {
  static std::size_t made = 0;
  const std::size_t number = made++;
  const std::size_t memory = bounds.memory;
  std::vector<std::string> folders;
  for (const std::string& parent : cgroups.parents) {
    const std::string folder = parent + "/" + std::to_string(number);
    if (mkdir(folder.c_str(), 0755) != 0) {
      remove_run_group(folders);
      return {};
    }
    folders.push_back(folder);
  }
  const std::string most = memory == 0 ? "max" : std::to_string(memory);
  const std::string count = std::to_string(bounds.processes);
  bool bounded = true;
  if (cgroups.v2) {
    const std::string& f = folders.at(0);
    bounded = put(f + "/memory.max", most) &&
              (access((f + "/memory.swap.max").c_str(), F_OK) != 0 || put(f + "/memory.swap.max", "0"));
    bounded = bounded && (access((f + "/pids.max").c_str(), F_OK) != 0 || put(f + "/pids.max", count));
  } else if (!folders.empty()) {
    const std::string& f = folders[0];
    const std::string v1_most = memory == 0 ? "-1" : most;
    bounded = put(f + "/memory.limit_in_bytes", v1_most) &&
              (access((f + "/memory.memsw.limit_in_bytes").c_str(), F_OK) != 0 ||
               put(f + "/memory.memsw.limit_in_bytes", v1_most));
    bounded = bounded && (folders.size() < 2 || put(folders[1] + "/pids.max", count));
  }
  if (!bounded) {
    remove_run_group(folders);
    return {};
  }
  return folders;
}

// The memory bound's files, with the words for a bound: cgroup v2's memory.max and
// memory.swap.max, or cgroup v1's memory.limit_in_bytes and memory.memsw.limit_in_bytes, where
// the kernel has them. v1 keeps the bound with swap no lower than the bound without: it is
// raised first and lowered last.
bool bound_memory(const Cgroups& cgroups, const std::vector<std::string>& folders, std::size_t from, std::size_t to) {
  if (folders.empty()) {
    return true;
  }
  const std::string& f = folders[0];
  if (cgroups.v2) {
    return put(f + "/memory.max", to == 0 ? "max" : std::to_string(to));
  }
  const std::string most = to == 0 ? "-1" : std::to_string(to);
  const bool swap = access((f + "/memory.memsw.limit_in_bytes").c_str(), F_OK) == 0;
  const bool raised = to == 0 || (from != 0 && to > from);
  if (swap && raised && !put(f + "/memory.memsw.limit_in_bytes", most)) {
    return false;
  }
  return put(f + "/memory.limit_in_bytes", most) && (!swap || raised || put(f + "/memory.memsw.limit_in_bytes", most));
}

long long memory_kills(const Cgroups& cgroups, const std::vector<std::string>& folders) {
  if (folders.empty()) {
    return 0;
  }
  for (const std::string& line : lines_of(folders[0] + (cgroups.v2 ? "/memory.events" : "/memory.oom_control"))) {
    if (line.starts_with("oom_kill ")) {
      return number_of(std::string_view(line).substr(9), 0, std::numeric_limits<long long>::max()).value_or(0);
    }
  }
  return 0;
}

void remove_run_group(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    // Once a run's sandbox has ended, its processes are gone or on their way out: a few tries
    // take those that are still leaving.
    for (int tries = 0; tries < 100 && !remove_group(folder); tries++) {
      const timespec pause{0, 10'000'000};
      nanosleep(&pause, nullptr);
    }
  }
}

void remove_cgroups() {
  for (const std::string& parent : g_parents) {
    std::error_code error;
    std::vector<std::string> runs;
    for (const fs::directory_entry& entry : fs::directory_iterator(parent, error)) {
      if (entry.is_directory(error)) {
        runs.push_back(entry.path().string());
      }
    }
    remove_run_group(runs);
    rmdir(parent.c_str());
  }
  g_parents.clear();
}

}  // namespace grade
