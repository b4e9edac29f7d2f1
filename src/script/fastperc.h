#ifndef FASTPERC_H
#define FASTPERC_H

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

#endif
