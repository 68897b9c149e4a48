// Gradescope's autograder for a set's cases: the zip that Gradescope builds its image from, with
// setup.sh and run_autograder at its root, as Gradescope's documentation asks, and each case as a
// folder of files, its input and its expected output byte for byte. run_autograder builds the
// student's submission, copied without its links, with the teacher's build command and runs every
// case as a user without rights, each with limits on its time, output, processes and memory,
// compares its standard output alone, and its exit status, ends every process of that user after
// each run, and always writes results.json, a build that fails included. The zip itself is
// written by fflate, loaded only when one is saved. Nothing here touches the page, so that Node
// can test it as it is.

/** @typedef {import('./autograders.js').Case} Case */

// The zip library, a copy of fflate's browser module as the lock file pins it; a name, not a
// literal, so that the type checker leaves a library it did not write alone.
const ZIP_MODULE = './fflate.js';

// What Gradescope runs once, as root, when it builds the autograder's image: the compiler of the
// students' language, Python for run_autograder (and for students' Python), and the user without
// rights that builds and runs each submission, which nothing else runs as.
const SETUP = `#!/usr/bin/env bash
# Gradescope runs this once, as root, when it builds the autograder's image.
set -euo pipefail
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends __PACKAGES__python3
id student >/dev/null 2>&1 || adduser student --no-create-home --disabled-password --gecos ""
`;
// The packages that build each language's programs: a JDK has javac, jar and javap, which the
// default build takes for Java.
/** @type {Record<import('./autograders.js').Language, string>} */
const PACKAGES = { c: 'build-essential ', cpp: 'build-essential ', java: 'default-jdk-headless ', python: '' };

// What Gradescope runs for each submission, as root. Written in Python, which Gradescope's
// images have, so that results.json is JSON whatever a program writes.
const RUN = String.raw`#!/usr/bin/env python3
# addrtrans's cases on a Gradescope submission: the submission built with the build command, then
# each case run as the user "student", with limits on time, output, processes and memory, and its
# standard output alone compared byte for byte, the exit status too. After the build and after
# each case, every process of the student's user is ended, so that nothing a case leaves running
# touches the next. results.json is written whatever happens.
import ctypes, json, os, pwd, resource, shutil, signal, stat, subprocess, tempfile, types

ROOT = os.environ.get('AUTOGRADER', '/autograder')
STUDENT = os.environ.get('AUTOGRADER_USER', 'student')
BUILD = __BUILD__
# The build as a message names it: the default build, a script of many lines, by that name, and
# a command of the teacher's as typed, quoted.
BUILD_NAME = __BUILD_NAME__
SECONDS = 10
BUILD_SECONDS = 60
MOST_OUTPUT = 1 << 20
BUILD_FILE_SIZE = 64 << 20
# The processes that the student's user may have at once; the kernel counts every process of
# that user, which is why it must be a user that nothing else runs as.
PROCESSES = 64
# The address space of each of a case's processes, and of a build's, which needs more.
MEMORY = 512 << 20
BUILD_MEMORY = 2 << 30
PR_SET_CHILD_SUBREAPER = 36


def student():
    """The student's user, whose rights each build and case runs with when the autograder runs as
    root, as on Gradescope; None otherwise, where they run with the autograder's own. STUDENT
    names it, or gives its number, which is then its group's too. Never root, whose processes
    are not all the submission's to end."""
    if os.geteuid() != 0:
        return None
    if STUDENT.isascii() and STUDENT.isdigit():
        user = types.SimpleNamespace(pw_uid=int(STUDENT), pw_gid=int(STUDENT))
    else:
        try:
            user = pwd.getpwnam(STUDENT)
        except KeyError:
            raise RuntimeError('there is no user "%s" to run the submission as' % STUDENT)
    if user.pw_uid == 0:
        raise RuntimeError('the submission cannot run as root')
    return user


def become(user):
    """Gives up root for the student's user: no groups but its own, then its group and its user."""
    os.setgroups([])
    os.setgid(user.pw_gid)
    os.setuid(user.pw_uid)


def limited(user, most, memory):
    """What the child does before it runs the command: the limits, set as hard limits so that the
    program cannot raise them, then the student's user."""
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (most, most))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        if user is not None:
            # Counted for the whole user, so left alone when there is no user of the student's own.
            resource.setrlimit(resource.RLIMIT_NPROC, (PROCESSES, PROCESSES))
            become(user)
    return apply


def alive(uid):
    """Whether a process whose real user is uid runs, a zombie aside."""
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open('/proc/%s/status' % name) as f:
                fields = dict(line.split(':', 1) for line in f if ':' in line)
        except OSError:  # it ended as it was read
            continue
        if int(fields['Uid'].split()[0]) == uid and fields['State'].split()[0] not in ('Z', 'X'):
            return True
    return False


def end_all(user):
    """Ends every process of the student's user, a daemon in a session of its own included, and
    waits until none is left. A process of that user sends SIGKILL to every process that it may
    signal, which the kernel does in one sweep that a fork cannot slip past; the orphans come to
    this process, a subreaper, which waits for each of its children."""
    while True:
        killer = os.fork()
        if killer == 0:
            try:
                become(user)
                os.kill(-1, signal.SIGKILL)
            finally:
                os._exit(0)
        os.waitpid(killer, 0)
        while True:
            try:
                os.waitpid(-1, 0)
            except ChildProcessError:
                break
        if not alive(user.pw_uid):
            return


def run(user, command, work, stdin, seconds, most, memory, errors):
    """Runs a command as the student in work, with its standard error sent to errors; gives its
    status, the signal that killed it as a negative number (or None when it was stopped), and its
    standard output, kept in a temporary file, up to most bytes."""
    out = tempfile.TemporaryFile()
    environment = {'PATH': os.environ.get('PATH', '/usr/local/bin:/usr/bin:/bin'), 'HOME': work}
    process = subprocess.Popen(command, cwd=work, stdin=stdin, stdout=out, stderr=errors, env=environment,
                               start_new_session=True, preexec_fn=limited(user, most + 1, memory))
    try:
        status = process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        status = None
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
    if user is not None:
        end_all(user)
    out.seek(0)
    return status, out.read(most + 1)


def shown(line):
    text = line.decode('utf-8', 'replace')
    return json.dumps(text[:200])


def first_difference(expected, got):
    e_lines, g_lines = expected.split(b'\n'), got.split(b'\n')
    for k in range(max(len(e_lines), len(g_lines))):
        e = e_lines[k] if k < len(e_lines) else None
        g = g_lines[k] if k < len(g_lines) else None
        if e != g:
            if g is None:
                return 'line %d: expected %s, got nothing more' % (k + 1, shown(e))
            if e is None:
                return 'line %d: expected nothing more, got %s' % (k + 1, shown(g))
            return 'line %d: expected %s, got %s' % (k + 1, shown(e), shown(g))
    return ''


def signal_name(number):
    """The signal's name as the C library gives it, its first letter lower-case."""
    try:
        name = signal.strsignal(number) or 'unknown signal'
    except ValueError:
        name = 'unknown signal'
    return name[:1].lower() + name[1:]


def verdict(case, status, got):
    if status is None:
        return 'stopped after %d s' % SECONDS
    if len(got) > MOST_OUTPUT:
        return 'stopped: it wrote more than %d bytes' % MOST_OUTPUT
    expected = open(os.path.join(ROOT, 'source', 'cases', case['folder'], 'output'), 'rb').read()
    faults = []
    if status < 0:
        faults.append('killed by signal %d (%s)' % (-status, signal_name(-status)))
    elif status != case['status']:
        faults.append('ended with status %d, expected %d' % (status, case['status']))
    if got != expected:
        faults.append(first_difference(expected, got))
    return '; '.join(faults)


def result(case, fault, got):
    test = {'name': case['name'], 'score': 0 if fault else 1, 'max_score': 1,
            'status': 'failed' if fault else 'passed', 'visibility': 'visible'}
    if fault and case['shown'] == 'all':
        test['output'] = fault
    elif fault and case['shown'] == 'output':
        test['output'] = 'What the program wrote:\n' + got[:MOST_OUTPUT].decode('utf-8', 'replace')
    return test


def build(user, work):
    if not BUILD:
        return ''
    # A build's messages are on its standard error, so they are kept with its output.
    status, said = run(user, ['/bin/sh', '-c', BUILD], work, subprocess.DEVNULL, BUILD_SECONDS, BUILD_FILE_SIZE,
                       BUILD_MEMORY, subprocess.STDOUT)
    if status == 0 and os.path.isfile(os.path.join(work, 'addrtrans')):
        return ''
    lines = said.decode('utf-8', 'replace').splitlines()[:40]
    if status == 0:
        return '\n'.join(['With %s, the build ended with status 0 but made no ./addrtrans.' % BUILD_NAME] + lines)
    return 'The submission does not build with %s:\n%s' % (BUILD_NAME, '\n'.join(lines))


def copy_submission(source, target, user):
    """Copies the submission's folders and regular files into target, each given to the student's
    user where there is one. A symbolic link is neither followed nor copied: copied by root, a link
    to the autograder's own files would hand the student a copy of them. FIFOs, devices and
    sockets are passed over too, and a file is opened so that it could not block if it were one."""
    for name in sorted(os.listdir(source)):
        here, there = os.path.join(source, name), os.path.join(target, name)
        mode = os.lstat(here).st_mode
        if stat.S_ISDIR(mode):
            os.mkdir(there, 0o700)
            copy_submission(here, there, user)
        elif stat.S_ISREG(mode):
            with open(os.open(here, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK), 'rb') as f:
                if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                    continue
                with open(os.open(there, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o700 if mode & 0o100 else 0o600),
                          'wb') as g:
                    shutil.copyfileobj(f, g)
        else:
            continue
        if user is not None:
            os.chown(there, user.pw_uid, user.pw_gid)


def grade():
    cases = json.load(open(os.path.join(ROOT, 'source', 'cases.json')))
    os.makedirs(os.path.join(ROOT, 'results'), exist_ok=True)
    user = student()
    if user is not None:
        # Whatever a case leaves running comes to this process when its parent ends, to be ended.
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), 'could not become a subreaper')
    work = tempfile.mkdtemp(prefix='submission-')
    try:
        return grade_in(user, work, cases)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def grade_in(user, work, cases):
    copy_submission(os.path.join(ROOT, 'submission'), work, user)
    if user is not None:
        os.chown(work, user.pw_uid, user.pw_gid)
        os.chmod(work, 0o700)
        for private in ('source', 'results'):
            os.chmod(os.path.join(ROOT, private), 0o700)
    failed = build(user, work)
    if failed:
        # Each test has a score, as Gradescope asks where the results have no score of their own;
        # the build's is out of 0, so that the total stays the cases'.
        tests = [{'name': 'The build', 'score': 0, 'max_score': 0, 'status': 'failed', 'output': failed,
                  'visibility': 'visible'}]
        tests += [{'name': c['name'], 'score': 0, 'max_score': 1, 'status': 'failed', 'visibility': 'visible',
                   'output': 'Not run: the submission does not build.'} for c in cases]
        return {'output': failed, 'tests': tests}
    tests = []
    for case in cases:
        with open(os.path.join(ROOT, 'source', 'cases', case['folder'], 'input'), 'rb') as stdin:
            # Standard output alone is compared, as the lab grader compares it; standard error is
            # discarded, so that a warning there costs nothing.
            status, got = run(user, ['./addrtrans'], work, stdin, SECONDS, MOST_OUTPUT, MEMORY, subprocess.DEVNULL)
        tests.append(result(case, verdict(case, status, got), got))
    return {'tests': tests}


def main():
    try:
        results = grade()
    except Exception as e:  # results.json is written whatever went wrong
        results = {'score': 0, 'output': 'The autograder could not grade the submission: %s' % e}
    os.makedirs(os.path.join(ROOT, 'results'), exist_ok=True)
    with open(os.path.join(ROOT, 'results', 'results.json'), 'w') as f:
        json.dump(results, f)


main()
`;

/**
 * A Python string literal that reads back as exactly the text given: JSON's escapes are Python's
 * too, and the characters past ASCII that a reader might take for a line break or drop (DEL, the C1
 * controls, the line and paragraph separators) are written as "\u" escapes as well.
 * @param {string} text
 */
function pythonString(text) {
  return JSON.stringify(text).replace(/[\x7F-\x9F\u2028\u2029]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

/**
 * The autograder's files, each with its name in the zip, its bytes and whether it is run: setup.sh,
 * which installs what the language needs, and run_autograder, then a folder of each case's input
 * and output, and cases.json, which names each case, the status it asks for, and what a student
 * sees of it when it fails.
 * @param {Case[]} cases
 * @param {{build: string, language: import('./autograders.js').Language, byDefault?: boolean}} how the
 *   teacher's build command, the students' language, and whether the build is the default one
 * @returns {{name: string, bytes: Uint8Array, runs: boolean}[]}
 */
export function gradescopeFilesOf(cases, how) {
  const encode = (/** @type {string} */ text) => new TextEncoder().encode(text);
  const folder = (/** @type {number} */ k) => String(k + 1).padStart(3, '0');
  const listed = cases.map((c, k) => ({ folder: folder(k), name: c.name, status: c.status, shown: c.hidden ?? 'all' }));
  return [
    { name: 'setup.sh', bytes: encode(SETUP.replace('__PACKAGES__', PACKAGES[how.language])), runs: true },
    // Functions, so that no "$" of the command is read as a pattern of the replacement; the name
    // first, so that the command, once in, is never taken for a mark to replace.
    { name: 'run_autograder', bytes: encode(RUN
      .replace('__BUILD_NAME__', () => pythonString(how.byDefault ? 'the default build' : `"${how.build}"`))
      .replace('__BUILD__', () => pythonString(how.build))), runs: true },
    { name: 'cases.json', bytes: encode(`${JSON.stringify(listed, null, 1)}\n`), runs: false },
    ...cases.flatMap((c, k) => [
      { name: `cases/${folder(k)}/input`, bytes: encode(c.input), runs: false },
      { name: `cases/${folder(k)}/output`, bytes: encode(c.output), runs: false },
    ]),
  ];
}

/**
 * The autograder as the zip Gradescope takes, its scripts marked executable.
 * @param {Case[]} cases
 * @param {{build: string, language: import('./autograders.js').Language, byDefault?: boolean}} how
 * @returns {Promise<Uint8Array<ArrayBuffer>>}
 */
export async function gradescopeZipOf(cases, how) {
  const { zipSync } = await import(ZIP_MODULE);
  /** @type {Record<string, [Uint8Array, object]>} */
  const entries = {};
  for (const { name, bytes, runs } of gradescopeFilesOf(cases, how)) {
    // Unix's file type and rights, in the high half of the entry's external attributes.
    entries[name] = [bytes, { os: 3, attrs: (runs ? 0o100755 : 0o100644) * 0x10000 }];
  }
  return zipSync(entries, { mtime: new Date(2026, 0, 1) });
}
