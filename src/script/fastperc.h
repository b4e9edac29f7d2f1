#ifndef FASTPERC_H
#define FASTPERC_H

#include <chrono>
#include <string>

// A one-line percentage display that is redrawn in place on standard output.
class fastPercent
{
 public:
    explicit fastPercent(int max = 100) { init(max); }

    void init(int max);
    void update(unsigned current);
    bool changed() const { return percent != prevPercent; }
    void cout() const;
    void coutUpdate();
    void end();

 private:
    float onePercent;
    float nextPercentMark;
    int percent;
    int prevPercent;
};

// How the script run shows its progress.
enum class ProgressStyle
{
    PERCENT,  // a terminal: the percentage redrawn in place
    PLAIN,    // a file or a pipe: "Working : " at the start, "done" at the end
    NONE,     // a quiet run: nothing
};

// The script run's progress display: "Working : " and the percentage of
// fastPercent, which, once the run has taken a few seconds, is followed by
// an estimate of the time left; in the other styles no redraws at all.
// Each of start and end writes its part once; end adds the empty line.
class ProgressDisplay
{
 public:
    using Clock = std::chrono::steady_clock::time_point (*)();

    // firstLine: the script line the run starts after (a continued run);
    // clock tells the time (another clock only for tests).
    ProgressDisplay(ProgressStyle style, int lines, unsigned firstLine = 0,
                    Clock clock = std::chrono::steady_clock::now);

    void start();
    // After the loop has read the given script line.
    void update(unsigned line);
    void end();

 private:
    std::string timeLeft(unsigned line) const;
    void redraw(unsigned line);

    ProgressStyle style;
    fastPercent percent;
    int lines;
    unsigned firstLine;
    Clock clock;
    std::chrono::steady_clock::time_point began;
    // Characters written after the percentage: the estimate and the blanks
    // that cover a longer one shown before.
    size_t trailing = 0;
};

// " (about 40 s left)" for a number of seconds: 5-second steps below a
// minute, then whole minutes, then hours and minutes, each rounded up.
std::string timeLeftText(double seconds);

#endif
