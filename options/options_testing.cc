#include "options/options_testing.h"

#include "options/options.h"

void ResetOptionLine() { OptionLine.clear(); }

ScopedOptionLine::ScopedOptionLine(std::string_view line) { OptionLine.assign(line); }

ScopedOptionLine::~ScopedOptionLine() { ResetOptionLine(); }
