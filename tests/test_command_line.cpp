// The command line and the answers to the prompts: options are handled before
// anything of the update is printed or asked, -y answers every prompt, and a
// person at a terminal answers each prompt with one typed line.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "UpdateOptions.h"
#include "harness.h"

using namespace zarntest;

namespace
{
const std::string HEADER_50_TO_51 = "#PreviousVersion: 5.0\n#ResultingVersion: 5.1\n";
const std::string VERSION_REPORT_49 =
    "This update requires ZARN version: 5.0\nThe update tool has found version: 4.9\n\n";
const std::string WARNING_PROMPT =
    "***************\n*** WARNING ***\n***************\n\n"
    "Errors will likely occur if you continue.\nDo you wish to continue? (y/n) : ";
const std::string LANDMARK_PROMPT =
    "Tav Brovant directory not detected!\n"
    "Perhaps you did not follow the directions stated at the start of this program?\n"
    "The update directory must reside directly in the ZARN directory.\n"
    "Errors will likely occur if you continue (unless you deleted the ``"
    "MUSICIANS/B/Brovant_Tav'' directory and this update does not depend on it).\n"
    "Do you wish to continue? (y/n) : ";
// A header and one new directory.
const std::string SCRIPT = HEADER_50_TO_51 + "MKDIR\nMUSICIANS/New\n";
const int SCRIPT_LINES = 4;

// The run's output with its progress display marked (see withProgressMarked).
std::string shown(const RunResult& r)
{
    return withProgressMarked(r.out, SCRIPT_LINES);
}

RunOptions withArguments(std::vector<std::string> arguments)
{
    RunOptions options;
    options.arguments = std::move(arguments);
    return options;
}

// A collection at 4.9 for an update that requires 5.0: the warning prompt
// follows the first one.
void versionMismatch(Collection& c)
{
    c.standard("4.9", 46).script(47, SCRIPT);
}

std::string usageOf(const Collection& c)
{
    return c.run("", withArguments({"--help"})).out;
}

std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the tool in c's update directory with a pseudo-terminal as standard
// input, on which typed has been typed beforehand; standard output and
// standard error go to files, so they are compared byte for byte.
class TerminalRun
{
 public:
    explicit TerminalRun(const Collection& c) : collection(c) {}
    ~TerminalRun()
    {
        if (master >= 0)
            close(master);
    }

    RunResult run(const std::string& typed)
    {
        const int slave = openTerminal();
        if (slave < 0)
            return RunResult();
        if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
            ADD_FAILURE() << "cannot type on the terminal";
        const std::string outPath = collection.outside("terminal-out.txt");
        const std::string errPath = collection.outside("terminal-err.txt");
        const pid_t pid = fork();
        if (pid == 0)
            startTool(slave, outPath, errPath);
        close(slave);
        RunResult result;
        result.status = waitForTool(pid);
        result.out = readWhole(outPath);
        result.err = readWhole(errPath);
        return result;
    }

 private:
    // Opens a terminal pair in line mode with echo, as a login terminal is;
    // returns the terminal end for the tool.
    int openTerminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return -1;
        }
        const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        termios modes{};
        if (slave < 0 || tcgetattr(slave, &modes) != 0)
        {
            ADD_FAILURE() << "cannot open the terminal: " << std::strerror(errno);
            return -1;
        }
        modes.c_lflag |= ICANON | ECHO;
        tcsetattr(slave, TCSANOW, &modes);
        // What the terminal echoes is read and dropped while the tool runs.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        return slave;
    }

    [[noreturn]] void startTool(int slave, const std::string& outPath, const std::string& errPath)
    {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || dup2(slave, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(collection.abs("update").c_str()) != 0)
            _exit(200);
        close(master);
        umask(022);
        execl(ZARNUPDATE_BIN, "zarnupdate", static_cast<char*>(nullptr));
        _exit(202);
    }

    // The exit status; -1 when the tool had to be killed because it still
    // waited after 30 seconds.
    int waitForTool(pid_t pid)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int waitStatus = 0;
        while (waitpid(pid, &waitStatus, WNOHANG) == 0)
        {
            char echoed[256];
            while (read(master, echoed, sizeof echoed) > 0)
            {
            }
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill(pid, SIGKILL);
                waitpid(pid, &waitStatus, 0);
                ADD_FAILURE() << "the tool still waited for input";
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    }

    const Collection& collection;
    int master = -1;
};

// The end-of-file character of a terminal in line mode, typed at the start
// of a line.
const std::string END_OF_INPUT = "\x04";
}  // namespace

TEST(CommandLine, HelpPrintsTheUsageAndDoesNothingElse)
{
    Collection c;
    c.standard("5.0", 46).script(47, SCRIPT);
    const Tree before = c.tree();
    for (const char* option : {"-h", "--help"})
    {
        const RunResult r = c.run("y\ny\ny\n", withArguments({option}));
        EXPECT_EQ(r.out.rfind("Usage: zarnupdate [-y] [-n] [-q] [-l] [--from FILE] [--no-journal]\n", 0), 0u)
            << r.out;
        for (const char* documented : {"-y, --yes", "-q, --quiet", "-l, --list", "--from FILE", "--undo",
                                       "--no-journal", "-h, --help", "-V, --version"})
            EXPECT_NE(r.out.find(documented), std::string::npos) << documented;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(c.tree(), before);
    }
    // Help wins over -y in any order.
    EXPECT_EQ(c.run("", withArguments({"-y", "--help"})).out, usageOf(c));
    EXPECT_EQ(c.tree(), before);
}

TEST(CommandLine, VersionNamesTheVersionAndTheContact)
{
    Collection c;
    c.standard("5.0", 46).script(47, SCRIPT);
    const Tree before = c.tree();
    for (const char* option : {"-V", "--version"})
    {
        const RunResult r = c.run("y\n", withArguments({option}));
        EXPECT_EQ(r.out, "zarnupdate (ZARN Update Tool) 2.8.5\nContact: " ZARN_CONTACT_FOR_TESTS "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(c.tree(), before);
}

// How the options combine, read in the process: getopt_long's conventions,
// help before version before the undo, and -y carried to the undo's prompt.
TEST(CommandLine, OptionsCombineAsGetoptLongReadsThem)
{
    struct Case
    {
        std::vector<std::string> arguments;
        CommandAction action;
        bool answerYes;
        bool noJournal;
    };
    const Case cases[] = {
        {{}, CommandAction::RUN_UPDATE, false, false},
        {{"-y", "--no-journal"}, CommandAction::RUN_UPDATE, true, true},
        {{"-yy"}, CommandAction::RUN_UPDATE, true, false},
        {{"--no-j", "--ye"}, CommandAction::RUN_UPDATE, true, true},
        {{"--"}, CommandAction::RUN_UPDATE, false, false},
        {{"--undo"}, CommandAction::UNDO, false, false},
        {{"--undo", "-y"}, CommandAction::UNDO, true, false},
        {{"--yes", "--un"}, CommandAction::UNDO, true, false},
        {{"-yV"}, CommandAction::SHOW_VERSION, true, false},
        {{"--ver", "--undo"}, CommandAction::SHOW_VERSION, false, false},
        {{"-Vh"}, CommandAction::SHOW_HELP, false, false},
        {{"--undo", "--no-journal", "--help"}, CommandAction::SHOW_HELP, false, true},
        {{"-qly"}, CommandAction::RUN_UPDATE, true, false},
        {{"--from", "u.zip", "--qu"}, CommandAction::RUN_UPDATE, false, false},
    };
    for (const Case& k : cases)
    {
        std::vector<std::string> words{"zarnupdate"};
        words.insert(words.end(), k.arguments.begin(), k.arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const CommandLine parsed = parseCommandLine(static_cast<int>(words.size()), argv.data());
        const std::string shownCase = testing::PrintToString(k.arguments);
        EXPECT_EQ(parsed.action, k.action) << shownCase;
        EXPECT_EQ(parsed.answerYes, k.answerYes) << shownCase;
        EXPECT_EQ(parsed.noJournal, k.noJournal) << shownCase;
        EXPECT_EQ(parsed.badArgument, "") << shownCase;
    }
    std::string words[] = {"zarnupdate", "-ql", "--from=a b.7z"};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
    const CommandLine parsed = parseCommandLine(3, argv);
    EXPECT_TRUE(parsed.quiet);
    EXPECT_TRUE(parsed.listChanges);
    EXPECT_EQ(parsed.fromArchive, "a b.7z");
}

TEST(CommandLine, CombinedShortOptionsPrintTheVersion)
{
    Collection c;
    c.standard("5.0", 46).script(47, SCRIPT);
    const Tree before = c.tree();
    const RunResult r = c.run("", withArguments({"-yV"}));
    EXPECT_EQ(r.out, c.run("", withArguments({"--version"})).out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(c.tree(), before);
}

// One line that names what is wrong and one that points to the help, on
// standard error, status 2, and nothing else happens.
TEST(CommandLine, AnythingElseIsAUsageErrorThatTouchesNothing)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string complaint;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-yx"}, "unknown option '-x'"},
        {{"--undo", "-xy"}, "unknown option '-x'"},
        {{"--yes=1"}, "option '--yes' takes no value"},
        {{"--undo=all"}, "option '--undo' takes no value"},
        {{"--bogus=1"}, "unknown option '--bogus=1'"},
        {{"-Y"}, "unknown option '-Y'"},
        {{"update"}, "unexpected argument 'update'"},
        {{"-"}, "unexpected argument '-'"},
        {{""}, "unexpected argument ''"},
        {{"--", "--undo"}, "unexpected argument '--undo'"},
        // An error anywhere wins over help and version.
        {{"--help", "--redo"}, "unknown option '--redo'"},
        {{"-y", "--version", "extra"}, "unexpected argument 'extra'"},
        {{"--undo", "--no-journal"},
         "--undo and --no-journal do not go together: an undo takes back what the run journal recorded"},
        {{"--no-journal", "-y", "--un"},
         "--undo and --no-journal do not go together: an undo takes back what the run journal recorded"},
        {{"--from"}, "option '--from' needs the name of an update archive"},
        {{"--from="}, "option '--from' needs the name of an update archive"},
        {{"--undo", "--from", "u.zip"},
         "--undo and --from do not go together: an undo takes back a run, it applies no archive"},
        {{"--undo", "-l"}, "--undo and --list do not go together: the list is of the changes an update makes"},
    };
    Collection c;
    c.standard("5.0", 46).script(47, SCRIPT);
    const Tree before = c.tree();
    for (const Case& k : cases)
    {
        const RunResult r = c.run("y\ny\ny\n", withArguments(k.arguments));
        EXPECT_EQ(r.out, "") << k.complaint;
        EXPECT_EQ(r.err, "zarnupdate: " + k.complaint + "\nTry 'zarnupdate --help'.\n");
        EXPECT_EQ(r.status, 2) << k.complaint;
        EXPECT_EQ(c.tree(), before) << k.complaint;
    }
}

// Every prompt of a run: the first, the landmark prompt (on standard error)
// and the warning. -y answers each without reading standard input, here at
// its end, and shows the answer after the prompt.
TEST(CommandLine, YesAnswersEveryPromptAndShowsTheAnswer)
{
    Collection c;
    c.dir("update").dir("MUSICIANS").file("DOCUMENTS/zr_sids.txt", "release 4.9\n");
    c.file("DOCUMENTS/Update46.zrn", "old\n").script(47, SCRIPT);
    for (const char* option : {"-y", "--yes"})
    {
        const RunResult r = c.run("", withArguments({option}));
        EXPECT_EQ(shown(r), startupText() + "y\n\n" + "\n" + VERSION_REPORT_49 + WARNING_PROMPT +
                             "y\n\n" + PROGRESS_DISPLAY + successText());
        EXPECT_EQ(r.err, LANDMARK_PROMPT + "y\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(c.exists("MUSICIANS/New"));
        EXPECT_TRUE(c.exists("DOCUMENTS/Update47.zrn"));
        // Ready for the second option's run.
        EXPECT_EQ(c.run("", withArguments({"--undo", "--yes"})).status, 0);
        EXPECT_FALSE(c.exists("MUSICIANS/New"));
    }
}

TEST(CommandLine, YesDoesNotReadAnswersFromInput)
{
    Collection c;
    versionMismatch(c);
    const RunResult r = c.run("n\nn\n", withArguments({"-y"}));
    EXPECT_EQ(shown(r), startupText() + "y\n\n" + VERSION_REPORT_49 + WARNING_PROMPT + "y\n\n" +
                         PROGRESS_DISPLAY + successText());
    EXPECT_EQ(r.status, 0);
}

// "yes" typed at the first prompt answers that prompt only; the warning
// prompt waits for its own line. Piped, the same input answers the warning
// with its "e".
TEST(TerminalPrompts, ATypedLineAnswersOnePrompt)
{
    Collection c;
    versionMismatch(c);
    const Tree before = c.tree();

    const RunResult piped = c.run("yes\nyes\n");
    EXPECT_EQ(piped.out, startupAccepted() + VERSION_REPORT_49 + WARNING_PROMPT + "\n");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(c.tree(), before);

    const RunResult typed = TerminalRun(c).run("yes\nyes\n");
    EXPECT_EQ(shown(typed), startupAccepted() + VERSION_REPORT_49 + WARNING_PROMPT + "\n" +
                             PROGRESS_DISPLAY + successText());
    EXPECT_EQ(typed.err, "");
    EXPECT_EQ(typed.status, 0);
    EXPECT_TRUE(c.exists("MUSICIANS/New"));
}

TEST(TerminalPrompts, TheAnswerIsTheFirstNonBlankCharacterOfALine)
{
    struct Case
    {
        const char* typed;
        bool continues;  // past the warning prompt
    };
    const Case cases[] = {
        // Blank lines are skipped; the prompt keeps waiting.
        {"\n  \t\n  Yes please\n\n y\n", true},
        {"y n\nY\n", true},
        {"yy\nno\n", false},
        {"Y\n\tnever\ny\n", false},
    };
    for (const Case& k : cases)
    {
        Collection c;
        versionMismatch(c);
        const Tree before = c.tree();
        const RunResult r = TerminalRun(c).run(k.typed);
        std::string expected = startupAccepted() + VERSION_REPORT_49 + WARNING_PROMPT + "\n";
        if (k.continues)
            expected += PROGRESS_DISPLAY + successText();
        EXPECT_EQ(shown(r), expected) << k.typed;
        EXPECT_EQ(r.status, 0) << k.typed;
        EXPECT_EQ(c.exists("MUSICIANS/New"), k.continues) << k.typed;
        if (!k.continues)
        {
            EXPECT_EQ(c.tree(), before) << k.typed;
        }
    }
}

TEST(TerminalPrompts, RefusalAndEndOfInputStopWithoutChanges)
{
    Collection c;
    versionMismatch(c);
    const Tree before = c.tree();
    // The typed line ends the prompt's line; at the end of input the tool
    // ends it.
    EXPECT_EQ(TerminalRun(c).run("no thanks\ny\n").out, startupText() + "Nothing was changed.\n");
    EXPECT_EQ(TerminalRun(c).run(END_OF_INPUT).out, startupText() + "\nNothing was changed.\n");
    const RunResult r = TerminalRun(c).run("y\n" + END_OF_INPUT);
    EXPECT_EQ(r.out, startupAccepted() + VERSION_REPORT_49 + WARNING_PROMPT + "\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(c.tree(), before);
}
