#ifndef ZARN_TEST_HARNESS_H
#define ZARN_TEST_HARNESS_H

// Whole-run harness: builds a collection in a temporary directory, runs the
// tool from a directory inside it with given standard input, and captures
// standard output, standard error, the exit status and the resulting tree.

#include <map>
#include <string>
#include <vector>

namespace zarntest
{
struct RunResult
{
    std::string out;
    std::string err;
    int status = -1;  // exit status as the parent sees it (0..255), -1 if killed
    // Collection::run only: the tool's processor time (user and system) and
    // its peak resident memory.
    double cpuSeconds = 0;
    long peakKiB = 0;
};

// Path -> contents of every file below a directory; directories appear as
// "path/" with empty contents, a FIFO, a device or a socket with a text
// saying so (it is never opened).
using Tree = std::map<std::string, std::string>;

const int NOBODY_ID = 65534;

// How the tool is started, beyond its standard input.
struct RunOptions
{
    std::string cwdRel = "update";
    int asUser = -1;  // run under this user and group id (tests must be root)
    // Largest file the tool may write (RLIMIT_FSIZE); SIGXFSZ keeps its
    // default effect, which the tool must ignore itself; -1: no limit.
    long long fileSizeLimit = -1;
    // Variables added to the tool's environment.
    std::map<std::string, std::string> environment;
    // Command-line arguments after the program name.
    std::vector<std::string> arguments;
    // Standard output is a terminal (a pseudo-terminal that passes the
    // bytes unchanged), as at a person's console; else a file.
    bool terminalOutput = false;
    // A descriptor the tool's standard output goes to instead of the
    // captured file (a pipe the test reads); -1: captured.
    int outputFd = -1;
    // A run as asUser finds the journal's folder made for that user, as the
    // collection's owner would make it; false leaves it to the tool.
    bool journalFolderForUser = true;
};

// A run of the tool that goes on beside the test (Collection::start): it can
// be held (a SIGSTOP it raises itself, a prompt it waits at) while the test
// looks at the collection or starts another run.
class StartedRun
{
 public:
    StartedRun(int pid, int input, std::string outPath, std::string errPath);
    StartedRun(StartedRun&& other) noexcept;
    StartedRun(const StartedRun&) = delete;
    StartedRun& operator=(const StartedRun&) = delete;
    // A run not finished is killed and waited for.
    ~StartedRun();

    int pid() const { return processId; }
    // Waits until the tool has stopped itself; false when it ended instead.
    bool waitUntilStopped();
    void resume();
    // Waits (up to a minute) until its standard output holds text.
    bool waitForOutput(const std::string& text);
    // More standard input; closeInput ends it.
    void send(const std::string& text);
    void closeInput();
    // Ends its standard input and waits for its end.
    RunResult finish();

 private:
    int processId = -1;
    int inputFd = -1;
    std::string outPath;
    std::string errPath;
    bool ended = false;
    int waitStatus = 0;
};

class Collection
{
 public:
    Collection();
    ~Collection();
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;

    // The collection's main directory (absolute).
    const std::string& root() const { return rootDir; }
    std::string abs(const std::string& rel) const { return rootDir + "/" + rel; }

    Collection& dir(const std::string& rel);
    Collection& file(const std::string& rel, const std::string& contents);
    // update/, DOCUMENTS/zr_sids.txt naming the release (none when empty),
    // the landmark directories of all update numbers, and DOCUMENTS/UpdateNN.zrn of
    // the previous update when previous > 0.
    Collection& standard(const std::string& release = "5.0", int previous = 0);
    // update/UpdateNN.zrn with the given text (NN as the tool formats it).
    Collection& script(int number, const std::string& text);

    bool exists(const std::string& rel) const;
    std::string read(const std::string& rel) const;
    // Every file and directory but the run journal's folder .zarnupdate.
    Tree tree() const;
    Tree treeWithJournal() const;

    // Runs the tool with cwd root/cwdRel. stdinText is fed as standard input;
    // closedStdin runs it with standard input at its end from the start.
    // asUser runs it under that user id and group id (tests must be root).
    RunResult run(const std::string& stdinText, const std::string& cwdRel = "update",
                  int asUser = -1) const;
    RunResult run(const std::string& stdinText, const RunOptions& options) const;
    RunResult runWithoutInput(const std::string& cwdRel = "update") const;
    // Starts the tool as run does, without waiting: stdinText is its first
    // input, and its standard input stays open for more until closed.
    StartedRun start(const std::string& stdinText, const RunOptions& options = RunOptions()) const;

    // A path beside the collection, outside its tree.
    std::string outside(const std::string& name) const { return baseDir + "/" + name; }

 private:
    RunResult runWith(const std::string* stdinText, const RunOptions& options) const;

    std::string baseDir;  // holds the collection and the captured streams
    mutable int startedRuns = 0;
    std::string rootDir;
};

// Formats the script or log name of update n as the tool does.
std::string scriptName(int n);
std::string errorLogName(int n);

// What the tool prints up to and including the first prompt; documents is
// the documents directory as the instructions name it.
std::string startupText(const std::string& documents = "../DOCUMENTS");
// startupText followed by the empty line written after a "y".
std::string startupAccepted(const std::string& documents = "../DOCUMENTS");
// The progress display from "Working : " to the final empty line for a script
// of the given number of lines. loopLines are the numbers of the lines that
// the loop itself reads (keyword lines and the first line of each block, not
// the blank and comment lines it skips nor the lines a command reads); when
// empty, every line counts.
std::string progressText(int lines, const std::vector<int>& loopLines = {});
// The display where standard output is no terminal.
extern const char* const PLAIN_PROGRESS;
// Stands in expected output for the progress display of a whole run.
extern const char* const PROGRESS_DISPLAY;
// out with its progress display replaced by PROGRESS_DISPLAY, when it is one
// that a script of the given number of lines may draw: some of the redraws
// that progressText(lines) makes, in their order, whichever lines the loop
// reads itself, or PLAIN_PROGRESS. Anything else is left as it is, to show
// in a failure.
std::string withProgressMarked(const std::string& out, int lines);
std::string successText(const std::string& documents = "../DOCUMENTS");
std::string failureText(int errors, int update);

// Tree snapshot helpers.
Tree withoutPrefix(const Tree& tree, const std::string& prefix);
// Every file and directory below dir; files are read through links.
Tree treeOf(const std::string& dir);
// The first path at which two trees differ, for a message; empty when they
// are equal.
std::string firstDifference(const Tree& a, const Tree& b);

// Removes path and everything below it; links are removed, not followed.
void removeTree(const std::string& path);
// Whole file contents; an unreadable file gives an empty text.
std::string fileContents(const std::string& path);

bool runningAsRoot();
// Whether this build (and so the tool) has AddressSanitizer built in.
bool builtWithAddressSanitizer();
}  // namespace zarntest

#endif
