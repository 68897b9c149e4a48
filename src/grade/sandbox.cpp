// The sandbox: bubblewrap's command line that every run shares, and the probe that tells whether
// this machine's bwrap can make it.

#include "grade.h"

namespace grade {

// The system's folders a program or a script needs, read-only; the top-level links into /usr
// (bin, lib, ... on a merged /usr) as links, and those that are folders bound as they are.
std::vector<std::string> system_view() {
  std::vector<std::string> args = {"--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc"};
  for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(top, error);
    if (fs::is_symlink(status)) {
      args.insert(args.end(), {"--symlink", fs::read_symlink(top, error).string(), top});
    } else if (fs::is_directory(status)) {
      args.insert(args.end(), {"--ro-bind", top, top});
    }
  }
  return args;
}

// What every box's bwrap is given: new namespaces of every kind, none of which a run may make
// again (a user namespace of its own would let it mount a tmpfs of any size), the system
// read-only, /dev read-only, the folders that each run mounts its own over, and the capabilities
// that its launcher needs, in bwrap's user namespace alone, to give each run namespaces of its
// own and to empty a build's folder; each run gives them all up.
std::vector<std::string> base_arguments(const Sandbox& sandbox, const Limits& limits) {
  std::vector<std::string> args = {sandbox.bwrap, "--unshare-all", "--unshare-user"};
  if (sandbox.userns_disabled) {
    args.emplace_back("--disable-userns");
  }
  args.insert(args.end(), {"--die-with-parent", "--new-session", "--as-pid-1", "--cap-add", "CAP_SYS_ADMIN",
                           "--cap-add", "CAP_SETPCAP", "--cap-add", "CAP_DAC_OVERRIDE", "--clearenv", "--setenv",
                           "PATH", "/usr/local/bin:/usr/bin:/bin", "--setenv", "HOME", kCaseFolder});
  const std::vector<std::string> view = system_view();
  args.insert(args.end(), view.begin(), view.end());
  args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev", "--remount-ro", "/dev", "--dir", "/tmp"});
  // A build's folder, which bwrap fills with the student's files; each case mounts its own over it.
  if (sandbox.sized) {
    args.insert(args.end(), {"--size", std::to_string(limits.scratch)});
  }
  args.insert(args.end(), {"--tmpfs", kCaseFolder});
  return args;
}

std::string find_bwrap() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t end = std::min(dirs.find(':'), dirs.size());
    std::string candidate = std::string(dirs.substr(0, end)) + "/bwrap";
    if (end > 0 && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    dirs.remove_prefix(std::min(dirs.size(), end + 1));
  }
  return "";
}

// Runs one empty case in a box; the first line bwrap says when it fails, or an empty text.
std::string try_sandbox(const Sandbox& sandbox, const Options& options) {
  std::vector<Case> nothing = {Case{"probe", "", "", 0, {}}};
  std::vector<Student> none(1);
  none[0].submission.kind = Submission::Kind::kProgram;
  none[0].submission.program = "/bin/true";
  Options quiet = options;
  quiet.jobs = 1;
  std::string said;
  grade_class(quiet, sandbox, nothing, none, -1, [&](const Student&, const Result& r) { said = r.faults[0]; });
  return said;
}

Sandbox sandbox_of(const Options& options) {
  Sandbox sandbox;
  sandbox.on = options.sandbox;
  const bool root = geteuid() == 0;
  if (!sandbox.on) {
    if (root) {
      fail(
          "as root, --no-sandbox would run the students' programs with root's rights: run it as an ordinary user, "
          "or with the sandbox");
    }
    return sandbox;
  }
  sandbox.as_nobody = root;
  // As root, the runs' user may go through the scratch folder to what each run binds, but not
  // list it.
  if (root && chmod(g_scratch.c_str(), 0711) != 0) {
    fail("cannot open the scratch folder " + g_scratch + " to the runs: " + error_text(errno));
  }
  sandbox.launcher = g_scratch + "/launcher";
  std::string why;
  const auto self = contents_of("/proc/self/exe", why);
  if (!self || !keep_file(sandbox.launcher, *self, why)) {
    fail("cannot copy the grader into its scratch folder " + g_scratch + ": " + why);
  }
  sandbox.bwrap = find_bwrap();
  if (sandbox.bwrap.empty()) {
    fail(
        "bwrap is not installed: install the package bubblewrap (apt install bubblewrap), or grade with "
        "--no-sandbox, which runs the programs with your rights");
  }
  sandbox.cgroups = make_cgroups();
  sandbox.base = base_arguments(sandbox, options.limits);
  std::string said = try_sandbox(sandbox, options);
  // An older bwrap lacks an option: without --disable-userns the launcher itself keeps the run
  // from making user namespaces; without --size a build's folder is bounded by the file size
  // alone.
  for (auto [option, has] : {std::pair{"--disable-userns", &sandbox.userns_disabled}, {"--size", &sandbox.sized}}) {
    if (said.find(option) != std::string::npos) {
      *has = false;
      sandbox.base = base_arguments(sandbox, options.limits);
      said = try_sandbox(sandbox, options);
    }
  }
  if (!sandbox.userns_disabled && !can_refuse_user_namespaces()) {
    fail("bubblewrap (" + sandbox.bwrap +
         ") is older than 0.8 and has no --disable-userns, without which a run could make namespaces of its own: "
         "install bubblewrap 0.8 or later, or grade with --no-sandbox");
  }
  if (!said.empty() && !sandbox.cgroups.parents.empty()) {
    // The kernel took the grader's cgroups but not a run into them: the runs go without.
    remove_cgroups();
    sandbox.cgroups = Cgroups{};
    said = try_sandbox(sandbox, options);
  }
  if (!said.empty()) {
    const std::string_view started = "could not be started: ";
    const std::string what = said == kEndedEarly         ? "it ended at once and said nothing"
                             : said.starts_with(started) ? said.substr(started.size())
                                                         : said;
    fail("bubblewrap (" + sandbox.bwrap + ") cannot make the sandbox: " + what +
         "; the kernel must allow unprivileged user namespaces (sysctl user.max_user_namespaces above 0, "
         "kernel.unprivileged_userns_clone=1 where it has one, and on Ubuntu "
         "kernel.apparmor_restrict_unprivileged_userns=0), or grade with --no-sandbox");
  }
  return sandbox;
}

}  // namespace grade
