/*
 * Builds a throwaway collection under a temporary directory, runs the update tool against it in a
 * child process and gathers what the tool left behind. Collection makes a "C64Music" root under a
 * mkdtemp base and fills it with directories, files and update scripts. Then run, runWithoutInput
 * or start fork a child that redirects the standard streams, changes directory, applies the
 * environment, file-size limit and user, and execs the tool. Output lands in files in the base
 * directory, or comes through a pseudo-terminal that is read until the child ends. Trees of the
 * root let runs be compared, and text builders give the tool's expected screen texts, with
 * withProgressMarked folding a percentage display into one marker.
 */
#include "harness.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace zarntest
{
namespace
{
// Creates each directory along the path in turn, putting "/" before each component and skipping
// the empty ones that doubled slashes produce ("/a//b" makes "/a", then "/a/b"). mkdir failures,
// such as a directory that already exists, are ignored, so the walk goes on.
void makeDirs(const std::string& path)
{
    std::string sofar;
    std::stringstream parts(path);
    std::string part;
    if (!path.empty() && path[0] == '/')
        sofar = "";
    while (std::getline(parts, part, '/'))
    {
        if (part.empty())
            continue;
        sofar += "/" + part;
        mkdir(sofar.c_str(), 0755);
    }
}

// Everything before the last slash: "/x/y/z" gives "/x/y". A path without a slash, and "/x", both
// give an empty string.
std::string parentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Replaces the file's contents byte for byte. A failed open or write leaves the stream failed, and
// that becomes an exception, which stops the setup instead of leaving a half-built collection.
void writeFile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Walks base/rel depth first. Directories are recorded with empty contents, regular files and
// symbolic links by the bytes read through them, and any other entry by a fixed note without
// opening it. lstat keeps a link from being walked as a directory.
void collectTree(const std::string& base, const std::string& rel, Tree& tree)
{
    const std::string path = rel.empty() ? base : base + "/" + rel;
    DIR* dir = opendir(path.c_str());
    // An unreadable or vanished directory adds nothing below its own entry.
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string childRel = rel.empty() ? name : rel + "/" + name;
        struct stat info;
        // An entry that disappears between readdir and lstat is skipped.
        if (lstat((base + "/" + childRel).c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
        {
            // The trailing slash keeps a directory apart from a file of the same name and lets an
            // empty directory still show up.
            tree[childRel + "/"] = "";
            collectTree(base, childRel, tree);
        }
        else if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))
            tree[childRel] = fileContents(base + "/" + childRel);
        else
            tree[childRel] = "(not a file: a FIFO, a device or a socket)";  // never opened
    }
    closedir(dir);
}
}  // namespace

// The base directory holds the run's standard-stream files next to the C64Music root. chmod widens
// mkdtemp's owner-only mode so that a run under another user (asUser) can enter it.
Collection::Collection()
{
    char pattern[] = "/tmp/zarntest-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    baseDir = pattern;
    chmod(baseDir.c_str(), 0755);
    rootDir = baseDir + "/C64Music";
    mkdir(rootDir.c_str(), 0755);
}

// Removes the whole base directory, with the root, the journal and the captured output.
Collection::~Collection()
{
    removeTree(baseDir);
}

// Returns the collection so that calls chain, as standard() does.
Collection& Collection::dir(const std::string& rel)
{
    makeDirs(abs(rel));
    return *this;
}

// Parent directories are made first, so one call can place a file at any depth.
Collection& Collection::file(const std::string& rel, const std::string& contents)
{
    makeDirs(parentOf(abs(rel)));
    writeFile(abs(rel), contents);
    return *this;
}

// Lays out the skeleton of a collection: the update folder, the landmark directories and
// DOCUMENTS. A non-empty release adds a tune list naming it, and previous above 0 adds that
// earlier script to DOCUMENTS; an empty release leaves DOCUMENTS empty.
Collection& Collection::standard(const std::string& release, int previous)
{
    dir("update");
    // The landmark directories of every range of update numbers.
    dir("MUSICIANS/B/Brovant_Tav");
    dir("Brovant_Tav");
    dir("BROVANT");
    if (!release.empty())
        file("DOCUMENTS/zr_sids.txt", "ZARN tune list\nrelease " + release + "\n");
    else
        dir("DOCUMENTS");
    // E.g. previous 7 places "DOCUMENTS/Update07.zrn".
    if (previous > 0)
        file("DOCUMENTS/" + scriptName(previous), "old script\n");
    return *this;
}

Collection& Collection::script(int number, const std::string& text)
{
    return file("update/" + scriptName(number), text);
}

// lstat is used, so a dangling link still counts as present.
bool Collection::exists(const std::string& rel) const
{
    struct stat info;
    return lstat(abs(rel).c_str(), &info) == 0;
}

std::string Collection::read(const std::string& rel) const
{
    return fileContents(abs(rel));
}

// Drops every run-journal entry, whether the journal folder sits at the root (".zarnupdate/...",
// 12 characters compared) or deeper, so that trees compare only the collection's own files.
Tree Collection::tree() const
{
    Tree tree = treeWithJournal();
    for (auto entry = tree.begin(); entry != tree.end();)
    {
        const std::string& path = entry->first;
        const bool inJournal = path.compare(0, 12, ".zarnupdate/") == 0 ||
                               path.find("/.zarnupdate/") != std::string::npos;
        // erase returns the entry that follows, which keeps the walk valid while entries are
        // removed.
        entry = inJournal ? tree.erase(entry) : std::next(entry);
    }
    return tree;
}

Tree Collection::treeWithJournal() const
{
    return treeOf(rootDir);
}

// The text becomes standard input, the tool runs in cwdRel, and it runs as asUser when that is not
// negative.
RunResult Collection::run(const std::string& stdinText, const std::string& cwdRel, int asUser) const
{
    RunOptions options;
    options.cwdRel = cwdRel;
    options.asUser = asUser;
    return runWith(&stdinText, options);
}

RunResult Collection::run(const std::string& stdinText, const RunOptions& options) const
{
    return runWith(&stdinText, options);
}

// Standard input comes from /dev/null instead of a file.
RunResult Collection::runWithoutInput(const std::string& cwdRel) const
{
    RunOptions options;
    options.cwdRel = cwdRel;
    return runWith(nullptr, options);
}

namespace
{
// In the child before exec: the options that the tool inherits.
bool applyToChild(const RunOptions& options)
{
    // Each variable overwrites any inherited value. A failure stops the child before exec.
    for (const auto& variable : options.environment)
        if (setenv(variable.first.c_str(), variable.second.c_str(), 1) != 0)
            return false;
    // A negative limit leaves the inherited file-size limit unchanged.
    if (options.fileSizeLimit >= 0)
    {
        // The tool itself must ignore the signal a write beyond the limit
        // raises: here it keeps its default effect.
        signal(SIGXFSZ, SIG_DFL);
        // Only the soft limit changes; the hard limit is kept as read, and setrlimit refuses a
        // soft value above it.
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
        limit.rlim_cur = static_cast<rlim_t>(options.fileSizeLimit);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
    }
    const int user = options.asUser;
    // Groups are dropped and the group id set before setuid, because a process no longer running
    // as root cannot change them afterwards. The same number serves as both user and group id.
    return user < 0 || (setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0);
}

// In the child: the tool with standard input in, its output captured (in
// terminal when that is open, else in outPath).
[[noreturn]] void execTool(int in, const std::string& outPath, const std::string& errPath,
                           const std::string& cwd, const RunOptions& options, int terminal = -1)
{
    // options.outputFd takes precedence over outPath, though not over a terminal; outPath is
    // truncated on each run.
    const int out = terminal >= 0            ? terminal
                    : options.outputFd >= 0 ? options.outputFd
                                            : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // The exit status tells where the child failed: 200 for a redirection or chdir, 201 for an
    // option that could not be applied, 202 when exec fails. A test sees these in
    // RunResult.status.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0)
        _exit(200);
    if (!applyToChild(options))
        _exit(201);
    // A fixed umask makes the modes of the files the tool creates the same whatever the runner's
    // umask is.
    umask(022);
    // argv[0] is always "zarnupdate", and options.arguments follow it in order.
    std::vector<char*> argv{const_cast<char*>("zarnupdate")};
    for (const std::string& argument : options.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(ZARNUPDATE_BIN, argv.data());
    _exit(202);
}

// A child ended by a signal reports status -1. Both output files are read only after the child has
// been waited for.
RunResult resultOf(int waitStatus, const std::string& outPath, const std::string& errPath)
{
    RunResult result;
    result.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    result.out = fileContents(outPath);
    result.err = fileContents(errPath);
    return result;
}
}  // namespace

namespace
{
// A pseudo-terminal whose terminal end (slave) passes the bytes written to
// it unchanged; the master end, non-blocking, or -1.
int openOutputTerminal(int& slave)
{
    // O_NOCTTY keeps the pseudo-terminal from becoming the harness's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios modes{};
    if (slave < 0 || tcgetattr(slave, &modes) != 0)
        return -1;
    // Clearing OPOST turns off output processing such as "\n" becoming "\r\n", so the captured
    // text has the same bytes as file-captured output.
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &modes);
    return master;
}

// Everything the terminal shows until the tool (pid) has ended and the
// terminal is drained.
std::string readTerminalUntilExit(int master, pid_t pid, int& waitStatus)
{
    std::string shown;
    char buffer[4096];
    bool ended = false;
    // Reads until nothing is left, then polls the child with WNOHANG. After the child is reaped,
    // one more pass drains the remaining bytes, so output written just before exit is kept.
    for (;;)
    {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0)
        {
            shown.append(buffer, static_cast<size_t>(got));
            continue;
        }
        // ended is set only after a read found nothing, so the return comes on the first empty
        // read after the child was reaped.
        if (ended)
            return shown;
        // Nothing to read (EAGAIN) or the terminal end closed (EIO).
        ended = waitpid(pid, &waitStatus, WNOHANG) == pid;
        if (!ended)
            usleep(1000);
    }
}
}  // namespace

RunResult Collection::runWith(const std::string* stdinText, const RunOptions& options) const
{
    // Every run reuses these three files, so each run's captured output replaces the previous
    // run's.
    const std::string inPath = baseDir + "/stdin.txt";
    const std::string outPath = baseDir + "/stdout.txt";
    const std::string errPath = baseDir + "/stderr.txt";
    // Without input text the file is still written, empty, but the child reads /dev/null instead.
    writeFile(inPath, stdinText != nullptr ? *stdinText : std::string());
    const std::string cwd = abs(options.cwdRel);
    // The run journal's folder in the main directory, which the collection's
    // owner would be able to make: the collection here belongs to root.
    if (options.asUser >= 0 && options.journalFolderForUser && mkdir(abs(".zarnupdate").c_str(), 0700) == 0 &&
        chown(abs(".zarnupdate").c_str(), static_cast<uid_t>(options.asUser),
              static_cast<gid_t>(options.asUser)) != 0)
        throw std::runtime_error("cannot hand the journal folder over");

    int terminal = -1;
    // With terminal output only standard output goes to the slave end; standard error still goes
    // to errPath.
    const int master = options.terminalOutput ? openOutputTerminal(terminal) : -1;
    if (options.terminalOutput && master < 0)
        throw std::runtime_error("no pseudo-terminal");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // execTool never returns, so the child never reaches the parent's code below.
    if (pid == 0)
        execTool(open(stdinText != nullptr ? inPath.c_str() : "/dev/null", O_RDONLY), outPath,
                 errPath, cwd, options, terminal);
    int waitStatus = 0;
    // Without a terminal the parent blocks in wait4, which also reports the child's CPU time and
    // peak resident size.
    if (master < 0)
    {
        struct rusage usage = {};
        wait4(pid, &waitStatus, 0, &usage);
        RunResult result = resultOf(waitStatus, outPath, errPath);
        // User plus system time: 1 s and 600000 us of user time with 0 s and 500000 us of system
        // time give 1 + 1.1 = 2.1 seconds.
        result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        result.peakKiB = usage.ru_maxrss;
        return result;
    }
    // The parent closes its copy of the slave end, so the master reports EIO once the tool has
    // closed its own, instead of staying open forever.
    close(terminal);
    // Non-blocking reads let the loop check the child between reads.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    const std::string shown = readTerminalUntilExit(master, pid, waitStatus);
    close(master);
    RunResult result = resultOf(waitStatus, outPath, errPath);
    // The terminal's text replaces standard output, while status and standard error come from the
    // usual files; CPU time and peak size are not measured on this path.
    result.out = shown;
    return result;
}

StartedRun Collection::start(const std::string& stdinText, const RunOptions& options) const
{
    // A counter gives each started run its own output files, so several runs can be alive at once.
    const std::string number = std::to_string(++startedRuns);
    const std::string outPath = baseDir + "/started" + number + ".out";
    const std::string errPath = baseDir + "/started" + number + ".err";
    const std::string cwd = abs(options.cwdRel);
    // A socket, not a pipe: writing to a tool that has ended fails instead
    // of raising SIGPIPE in the test.
    int ends[2];
    // SOCK_CLOEXEC keeps the parent's end out of the exec'd tool, so closing it here reaches the
    // tool as end of input. dup2 onto descriptor 0 clears the flag on the tool's own copy.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("socketpair failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        execTool(ends[1], outPath, errPath, cwd, options);
    // The parent drops the child's end at once so that the tool's end of input depends only on
    // inputFd.
    close(ends[1]);
    StartedRun started(pid, ends[0], outPath, errPath);
    // The first input goes out at once; more can follow through send, and closeInput ends it.
    started.send(stdinText);
    return started;
}

StartedRun::StartedRun(int pid, int input, std::string outPath, std::string errPath)
    : processId(pid), inputFd(input), outPath(std::move(outPath)), errPath(std::move(errPath))
{
}

// The moved-from run keeps no process and no input, so its destructor neither kills nor closes
// anything.
StartedRun::StartedRun(StartedRun&& other) noexcept
    : processId(other.processId),
      inputFd(other.inputFd),
      outPath(std::move(other.outPath)),
      errPath(std::move(other.errPath)),
      ended(other.ended),
      waitStatus(other.waitStatus)
{
    other.processId = -1;
    other.inputFd = -1;
}

// A run that was never finished is killed and reaped, so a failing test leaves no tool running and
// no zombie behind.
StartedRun::~StartedRun()
{
    closeInput();
    if (processId > 0 && !ended)
    {
        kill(processId, SIGKILL);
        waitpid(processId, nullptr, 0);
    }
}

// True only when the tool has stopped on a signal. If it ended instead, its status is kept for
// finish and false is returned, as it is for a run that has already ended.
bool StartedRun::waitUntilStopped()
{
    if (ended)
        return false;
    int status = 0;
    if (waitpid(processId, &status, WUNTRACED) != processId)
        return false;
    if (WIFSTOPPED(status))
        return true;
    ended = true;
    waitStatus = status;
    return false;
}

// Continues a tool that waitUntilStopped reported as stopped.
void StartedRun::resume()
{
    kill(processId, SIGCONT);
}

// Polls the output file every 10 ms, up to 6000 times (about a minute), before giving up.
bool StartedRun::waitForOutput(const std::string& text)
{
    for (int tries = 0; tries < 6000; ++tries)
    {
        if (fileContents(outPath).find(text) != std::string::npos)
            return true;
        usleep(10000);
    }
    return false;
}

void StartedRun::send(const std::string& text)
{
    size_t done = 0;
    // A partial send is continued from where it stopped. Closed input or a failed send ends the
    // loop quietly; MSG_NOSIGNAL makes a vanished tool give an error instead of a signal.
    while (inputFd >= 0 && done < text.size())
    {
        const ssize_t sent = ::send(inputFd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            break;
        done += static_cast<size_t>(sent);
    }
}

// A second call does nothing, since inputFd is left at -1.
void StartedRun::closeInput()
{
    if (inputFd >= 0)
        close(inputFd);
    inputFd = -1;
}

// Input is closed first so that a tool reading to end of input can finish. The wait is skipped
// when waitUntilStopped has already collected the exit.
RunResult StartedRun::finish()
{
    closeInput();
    if (!ended)
    {
        waitpid(processId, &waitStatus, 0);
        ended = true;
    }
    return resultOf(waitStatus, outPath, errPath);
}

// Numbers up to 99 are padded to two digits: 5 gives "Update05.zrn", 123 gives "Update123.zrn".
std::string scriptName(int n)
{
    char name[32];
    std::snprintf(name, sizeof name, n <= 99 ? "Update%02d.zrn" : "Update%d.zrn", n);
    return name;
}

// Named the same way as scripts: 7 gives "Errors07.zrn".
std::string errorLogName(int n)
{
    char name[32];
    std::snprintf(name, sizeof name, n <= 99 ? "Errors%02d.zrn" : "Errors%d.zrn", n);
    return name;
}

// The tool's opening screen up to its y/n prompt, with documents as the folder the text names. It
// ends without a newline because the prompt waits on the same line.
std::string startupText(const std::string& documents)
{
    return "\nZARN Update Tool   Version 2.8.5\n\n"
           "For this tool to work correctly, you must unzip/copy the desired update\n"
           "directly within the ZARN main directory (named ``C64music'' if you haven't\n"
           "renamed it).  Once you have done this your directory structure should have\n"
           "a similar path as the following:    C64music/update/\n"
           "The device can vary as well as the name of the main ZARN directory.\n"
           "In addition, the main ZARN directory doesn't have to be at the root of\n"
           "the selected device.\n"
           "\n"
           "To see exactly what this tool will do to the ZARN, you can view the file\n"
           "``UpdateXY.zrn'' (where XY stands for the update number).  That file is\n"
           "used for input, but it is written for you to view as well.  It contains\n"
           "explanations as to why certain tunes are being replaced, deleted, etc.\n"
           "The file ``UpdateXY.zrn'' will reside in the ``" +
           documents +
           "'' directory after\n"
           "the tool terminates successfully.  All files in the update directory will\n"
           "be removed except the executables.  We recommend that after you unzip the\n"
           "collection that you first listen to the tunes before running this tool.\n"
           "Otherwise, you might have to spend a little more time searching for them\n"
           "within the massive collection (you can always re-unzip it later though).\n"
           "\n"
           "Finally, you must run the tool from within the update directory.\n"
           "(Don't forget to backup your ZARN!)  Do you wish to continue? (y/n) : ";
}

// The opening screen as it appears once a newline has followed the prompt.
std::string startupAccepted(const std::string& documents)
{
    return startupText(documents) + "\n";
}

std::string progressText(int lines, const std::vector<int>& loopLines)
{
    std::vector<int> reads = loopLines;
    if (reads.empty())
        for (int line = 1; line <= lines; ++line)
            reads.push_back(line);
    // Mirrors the display's arithmetic: marks every (lines + 1) / 100 lines,
    // summed in single precision.
    const float onePercent = static_cast<float>(lines + 1) / 100.0f;
    float mark = onePercent;
    int percent = 0;
    char field[16];
    std::snprintf(field, sizeof field, "%3d%%", 0);
    std::string text = std::string("Working : ") + field;
    for (const int line : reads)
    {
        const int before = percent;
        while (static_cast<float>(line) >= mark)
        {
            // percent stops at 100 while mark keeps advancing, so the loop still ends.
            if (percent < 100)
                ++percent;
            mark += onePercent;
        }
        if (percent != before)
        {
            std::snprintf(field, sizeof field, "\b\b\b\b%3d%%", percent);
            text += field;
        }
    }
    // The final 100% is drawn even when the last redraw already showed it.
    return text + "\b\b\b\b100%\n\n";
}

const char* const PLAIN_PROGRESS = "Working : done\n\n";
const char* const PROGRESS_DISPLAY = "[progress display]";

namespace
{
const std::string PROGRESS_START = "Working :   0%";
const std::string PROGRESS_END = "\b\b\b\b100%\n\n";
const size_t REDRAW_SIZE = 8;  // "\b\b\b\b" and a percentage of four characters

// The redraws between the start and the end of a progress display.
std::string redrawsOf(const std::string& display)
{
    // display must begin with PROGRESS_START and end with PROGRESS_END, which the slicing in
    // withProgressMarked ensures.
    return display.substr(PROGRESS_START.size(),
                          display.size() - PROGRESS_START.size() - PROGRESS_END.size());
}

// True when every redraw of drawn is one of all's, in the same order.
bool isRedrawSubsequence(const std::string& drawn, const std::string& all)
{
    // A display cut off in the middle of a redraw never matches.
    if (drawn.size() % REDRAW_SIZE != 0)
        return false;
    size_t at = 0;
    for (size_t i = 0; i < drawn.size(); i += REDRAW_SIZE)
    {
        const std::string redraw = drawn.substr(i, REDRAW_SIZE);
        // Each drawn redraw takes the first equal one after the previous match, so skipped redraws
        // are allowed but a change of order is not. E.g. 5% then 9% matches a full 1% to 9% run.
        while (at < all.size() && all.compare(at, REDRAW_SIZE, redraw) != 0)
            at += REDRAW_SIZE;
        if (at >= all.size())
            return false;
        at += REDRAW_SIZE;
    }
    return true;
}
}  // namespace

// Replaces the tool's progress output with PROGRESS_DISPLAY so that expected texts need not spell
// it out. The plain form is swapped directly. A percentage display is swapped only when its
// redraws are some of those progressText(lines) draws, in the same order, so a display with a
// wrong figure stays in the text and fails the comparison.
std::string withProgressMarked(const std::string& out, int lines)
{
    const size_t plain = out.find(PLAIN_PROGRESS);
    if (plain != std::string::npos)
        return out.substr(0, plain) + PROGRESS_DISPLAY +
               out.substr(plain + std::strlen(PLAIN_PROGRESS));
    const size_t start = out.find(PROGRESS_START);
    if (start == std::string::npos)
        return out;
    // The end is searched for only after the start, so a "100%" earlier in the output cannot close
    // the display.
    const size_t end = out.find(PROGRESS_END, start);
    if (end == std::string::npos)
        return out;
    const std::string display = out.substr(start, end + PROGRESS_END.size() - start);
    if (!isRedrawSubsequence(redrawsOf(display), redrawsOf(progressText(lines))))
        return out;
    return out.substr(0, start) + PROGRESS_DISPLAY + out.substr(end + PROGRESS_END.size());
}

// Closing lines of a successful update, naming the documents folder.
std::string successText(const std::string& documents)
{
    return "Update was successful! Update directory is no longer needed.\n\n"
           "P.S. - Check the update file in the ``" +
           documents +
           "'' directory for\n"
           "answers as to why certain tunes were added (if concerned).\n";
}

// Closing lines of a failed update: the error count and the error log for that update number, e.g.
// 3 errors in update 12 name "Errors12.zrn".
std::string failureText(int errors, int update)
{
    return std::to_string(errors) + " errors encountered.\nPlease read ``" + errorLogName(update) +
           "'', and ``Readme.1st'' in the update archive.\nEmail " ZARN_CONTACT_FOR_TESTS
           " if you encounter any unsolvable problems.\n";
}

// A file that cannot be opened reads as empty text, not as an error.
std::string fileContents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Deletes depth first, giving each subdirectory 0755 before descending so that a read-only or
// unsearchable folder left by the tool can still be emptied. Links are unlinked, never followed,
// and failures are ignored.
void removeTree(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (dir != nullptr)
    {
        while (const dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string child = path + "/" + name;
            struct stat info;
            if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            {
                chmod(child.c_str(), 0755);
                removeTree(child);
            }
            else
                unlink(child.c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

// Keys are paths relative to dir.
Tree treeOf(const std::string& dir)
{
    Tree tree;
    collectTree(dir, "", tree);
    return tree;
}

// Walks both trees in iteration order to the first unequal entry. It returns "" when the trees
// match, "path (contents)" when the same path holds different contents, and "a ~ b" when the paths
// differ, with "(end)" standing for a tree that ran out.
std::string firstDifference(const Tree& a, const Tree& b)
{
    auto inA = a.begin();
    auto inB = b.begin();
    while (inA != a.end() && inB != b.end() && *inA == *inB)
        ++inA, ++inB;
    if (inA == a.end() && inB == b.end())
        return "";
    const std::string pathA = inA != a.end() ? inA->first : "(end)";
    const std::string pathB = inB != b.end() ? inB->first : "(end)";
    return pathA == pathB ? pathA + " (contents)" : pathA + " ~ " + pathB;
}

// Keeps the entries whose path does not begin with prefix; "update/" drops the update folder and
// everything inside it.
Tree withoutPrefix(const Tree& tree, const std::string& prefix)
{
    Tree rest;
    for (const auto& entry : tree)
        if (entry.first.compare(0, prefix.size(), prefix) != 0)
            rest.insert(entry);
    return rest;
}

// The predefined macro or the __has_feature query reports an address-sanitized build; any other
// build reports false.
bool builtWithAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// Checks the effective user id, which decides whether asUser, the chown of the journal folder and
// setgroups can work.
bool runningAsRoot()
{
    return geteuid() == 0;
}
}  // namespace zarntest
