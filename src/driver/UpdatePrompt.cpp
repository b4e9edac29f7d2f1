// Answers to the confirmation prompts.
#include "UpdatePrompt.h"

#include <iostream>
#include <limits>
#include <unistd.h>

namespace
{
bool answerYes = false;

// The next character that is not white space; blank lines are skipped.
bool readAnswerCharacter(char& answer)
{
    return static_cast<bool>(std::cin >> answer);
}

// A person at a terminal types one line per prompt: what follows the answer
// on that line ("yes") must not answer the next prompt.
void discardRestOfTypedLine()
{
    if (isatty(STDIN_FILENO))
        std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}
}  // namespace

void answerEveryPromptYes()
{
    answerYes = true;
}

bool readConfirmation(std::ostream& promptStream)
{
    if (answerYes)
    {
        // Shown as a terminal would show a typed answer.
        promptStream << "y" << std::endl;
        return true;
    }
    // Piped input keeps one character per prompt: leftovers answer later ones.
    char answer = 0;
    if (!readAnswerCharacter(answer))
    {
        // No typed line ended the prompt's line: the end of input does.
        promptStream << std::endl;
        return false;
    }
    discardRestOfTypedLine();
    return answer == 'y' || answer == 'Y';
}
