#ifndef UPDATEPROMPT_H
#define UPDATEPROMPT_H

#include <iosfwd>

// Makes every later confirmation answer yes without reading standard input.
void answerEveryPromptYes();

// Reads the answer to the confirmation prompt just written to promptStream;
// true for y or Y. The end of input counts as a refusal, and ends the
// prompt's line.
bool readConfirmation(std::ostream& promptStream);

#endif
