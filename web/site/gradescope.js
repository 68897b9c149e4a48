// Gradescope's autograder for a set's cases: the zip that Gradescope builds its image from, with
// setup.sh and run_autograder at its root, as Gradescope's documentation asks, and each case as a
// folder of files, its input and its expected output byte for byte. run_autograder builds the
// student's submission with the teacher's build command and runs every case as a user without
// rights, each with its own time limit, and always writes results.json, a build that fails
// included. The zip itself is written by fflate, loaded only when one is saved. Nothing here
// touches the page, so that Node can test it as it is.

/** @typedef {import('./autograders.js').Case} Case */

// The zip library, a copy of fflate's browser module as the lock file pins it; a name, not a
// literal, so that the type checker leaves a library it did not write alone.
const ZIP_MODULE = './fflate.js';

// What Gradescope runs once, as root, when it builds the autograder's image: a compiler, Python
// for run_autograder, and the user without rights that builds and runs each submission.
const SETUP = `#!/usr/bin/env bash
# Gradescope runs this once, as root, when it builds the autograder's image.
set -euo pipefail
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends build-essential python3
id student >/dev/null 2>&1 || adduser student --no-create-home --disabled-password --gecos ""
`;

// What Gradescope runs for each submission, as root. Written in Python, which Gradescope's
// images have, so that results.json is JSON whatever a program writes.
const RUN = String.raw`#!/usr/bin/env python3
# addrtrans's cases on a Gradescope submission: the submission built with the build command, then
# each case run as the user "student", with a time limit and an output limit, and compared byte
# for byte, the exit status too. results.json is written whatever happens.
import json, os, resource, shutil, signal, subprocess, sys, tempfile

ROOT = os.environ.get('AUTOGRADER', '/autograder')
STUDENT = os.environ.get('AUTOGRADER_USER', 'student')
BUILD = __BUILD__
SECONDS = 10
BUILD_SECONDS = 60
MOST_OUTPUT = 1 << 20


def limits(most):
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (most, most))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    return apply


def run(command, work, stdin, seconds, most):
    """Runs a command as the student in work; gives its status (or None when it was stopped),
    and what it wrote, kept in a file there, up to most bytes."""
    as_student = ['runuser', '-u', STUDENT, '--'] if os.geteuid() == 0 else []
    out = tempfile.TemporaryFile()
    process = subprocess.Popen(as_student + command, cwd=work, stdin=stdin, stdout=out,
                               stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=limits(most + 1))
    try:
        status = process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        status = None
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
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


def verdict(case, status, got):
    if status is None:
        return 'stopped after %d s' % SECONDS
    if len(got) > MOST_OUTPUT:
        return 'stopped: it wrote more than %d bytes' % MOST_OUTPUT
    expected = open(os.path.join(ROOT, 'source', 'cases', case['folder'], 'output'), 'rb').read()
    faults = []
    if status < 0:
        faults.append('killed by signal %d' % -status)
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


def build(work):
    if not BUILD:
        return ''
    status, said = run(['/bin/sh', '-c', BUILD], work, subprocess.DEVNULL, BUILD_SECONDS, 64 << 20)
    if status == 0 and os.path.isfile(os.path.join(work, 'addrtrans')):
        return ''
    lines = said.decode('utf-8', 'replace').splitlines()[:40]
    # The default build is a script of many lines, named rather than shown.
    how = 'with the default build' if '\n' in BUILD else 'with "%s"' % BUILD
    return 'The submission does not build %s:\n%s' % (how, '\n'.join(lines))


def grade():
    cases = json.load(open(os.path.join(ROOT, 'source', 'cases.json')))
    os.makedirs(os.path.join(ROOT, 'results'), exist_ok=True)
    work = tempfile.mkdtemp(prefix='submission-')
    try:
        return grade_in(work, cases)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def grade_in(work, cases):
    shutil.copytree(os.path.join(ROOT, 'submission'), work, dirs_exist_ok=True)
    if os.geteuid() == 0:
        subprocess.run(['chown', '-R', STUDENT + ':', work], check=True)
        os.chmod(work, 0o700)
        for private in ('source', 'results'):
            os.chmod(os.path.join(ROOT, private), 0o700)
    failed = build(work)
    if failed:
        tests = [{'name': 'The build', 'status': 'failed', 'output': failed, 'visibility': 'visible'}]
        tests += [{'name': c['name'], 'score': 0, 'max_score': 1, 'status': 'failed', 'visibility': 'visible',
                   'output': 'Not run: the submission does not build.'} for c in cases]
        return {'output': failed, 'tests': tests}
    tests = []
    for case in cases:
        with open(os.path.join(ROOT, 'source', 'cases', case['folder'], 'input'), 'rb') as stdin:
            status, got = run(['./addrtrans'], work, stdin, SECONDS, MOST_OUTPUT)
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
 * The autograder's files, each with its name in the zip, its bytes and whether it is run: setup.sh
 * and run_autograder, then a folder of each case's input and output, and cases.json, which names
 * each case, the status it asks for, and what a student sees of it when it fails.
 * @param {Case[]} cases
 * @param {{build: string}} how the teacher's build command
 * @returns {{name: string, bytes: Uint8Array, runs: boolean}[]}
 */
export function gradescopeFilesOf(cases, how) {
  const encode = (/** @type {string} */ text) => new TextEncoder().encode(text);
  const folder = (/** @type {number} */ k) => String(k + 1).padStart(3, '0');
  const listed = cases.map((c, k) => ({ folder: folder(k), name: c.name, status: c.status, shown: c.hidden ?? 'all' }));
  return [
    { name: 'setup.sh', bytes: encode(SETUP), runs: true },
    { name: 'run_autograder', bytes: encode(RUN.replace('__BUILD__', JSON.stringify(how.build))), runs: true },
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
 * @param {{build: string}} how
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
