// options - single-letter options in the POSIX manner, carried out in order.
#pragma once

// Letters of crvnnetdrv: i and u in either case, n with an argument.
extern const char NETDRV_OPTIONS[];

struct option_parser {
    int index = 1;  // the word being read
    int offset = 0; // next letter within it; 0 when a new word starts
    const char *argument = nullptr;
};

// The next option letter; '?' for a letter not in options or one that finds
// no argument; -1 when parsing ends (no more words, a word not beginning with
// '-', "-" alone, or after "--").
int next_option(option_parser *p, int argc, char *const *argv, const char *options);
