// options - single-letter options in the POSIX manner, carried out in order.
#include "netdrv/options.h"

#include <cstring>

// A letter followed by ':' takes an argument. Here only n does, and next_option returns it with
// p->argument set.
const char NETDRV_OPTIONS[] = "iIuUn:";

// Moves past the given number of words and starts at the first letter again. next_option passes 2
// when an option's argument is the following word.
static void next_word(option_parser *p, int words) {
    p->index += words;
    p->offset = 0;
}

int next_option(option_parser *p, int argc, char *const *argv, const char *options) {
    p->argument = nullptr;
    // An offset of 0 means a new word, which must first be checked to start an option group.
    if (p->offset == 0) {
        if (p->index >= argc || argv[p->index] == nullptr) return -1;
        const char *word = argv[p->index];
        if (word[0] != '-' || word[1] == '\0') return -1;
        if (strcmp(word, "--") == 0) {
            next_word(p, 1);
            return -1;
        }
        p->offset = 1;
    }
    const char *word = argv[p->index];
    char letter = word[p->offset++];
    // ':' is never looked up, because in options it marks an argument rather than a letter.
    const char *entry = letter != ':' ? strchr(options, letter) : nullptr;
    if (entry == nullptr) {
        // An unknown letter still moves on once the word's letters run out, so parsing can go on.
        // For "-iu", 'i' leaves offset 2 and 'u' then ends the word.
        if (word[p->offset] == '\0') next_word(p, 1);
        return '?';
    }
    if (entry[1] != ':') {
        if (word[p->offset] == '\0') next_word(p, 1);
        return letter;
    }
    // An attached argument ("-nfoo") takes the rest of the word. Otherwise the next word is taken
    // ("-n foo").
    if (word[p->offset] != '\0') {
        p->argument = word + p->offset;
        next_word(p, 1);
    } else if (p->index + 1 < argc) {
        p->argument = argv[p->index + 1];
        next_word(p, 2);
    } else {
        next_word(p, 1);
        return '?';
    }
    return letter;
}
