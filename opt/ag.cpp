// The argument cursor: walks an array of words character by character.
// Every operation accepts a null cursor and never reads outside the words: the word index stays
// within 0..c, the character index within the current word, and a null word reads as "".
#include "opt.h"

#include <cstdlib>
#include <cstring>

namespace {

// The array is writable so it can be returned where char* is expected; word_at and argnext return
// it for a missing word.
char empty_word[1] = {'\0'};

// A word index equal to the count means every word has been consumed.
bool past(const ARGVECTOR *ag) { return ag->iw >= ag->c; }

char *word_at(const ARGVECTOR *ag, int i) {
  if (i < 0 || i >= ag->c || !ag->v || !ag->v[i]) return empty_word;
  return ag->v[i];
}

int cur_len(const ARGVECTOR *ag) { return static_cast<int>(std::strlen(word_at(ag, ag->iw))); }

ARGVECTOR *make_cursor(int argc, char **argv) {
  auto *ag = static_cast<ARGVECTOR *>(std::malloc(sizeof(ARGVECTOR)));
  if (!ag) return nullptr;
  ag->v = argv;
  // A null array or a count of zero or less gives a cursor over no words, for which past is true
  // at once.
  ag->c = (argv && argc > 0) ? argc : 0;
  ag->iw = 0;
  ag->ic = 0;
  return ag;
}

} // namespace

// The cursor refers to argv without copying any word.
ARGVECTOR *ag_new(int argc, char **argv) { return make_cursor(argc, argv); }

void ag_free(ARGVECTOR *ag) { std::free(ag); }

// Frees every word and the array too, which suits cursors whose words were all malloc'd, as
// ag_copy makes them.
void ag_freeall(ARGVECTOR *ag) {
  if (!ag) return;
  if (ag->v) {
    for (int i = 0; i < ag->c; ++i) std::free(ag->v[i]);
    std::free(ag->v);
  }
  std::free(ag);
}

ARGVECTOR *ag_prepend_argv0(ARGVECTOR *ag, char *argv0) {
  const int rest = ag_argc(ag);
  // One slot more than the count: the array ends with a null entry, as argument vectors do.
  auto **v = static_cast<char **>(std::calloc(static_cast<std::size_t>(rest) + 2, sizeof(char *)));
  if (!v) return nullptr;
  v[0] = argv0;
  // Only the pointers of the words left from iw on are copied; for example, words {a,b,c} at iw 1
  // with argv0 p give {p,b,c,null} and a count of 3.
  for (int i = 0; i < rest; ++i) v[i + 1] = ag->v ? ag->v[ag->iw + i] : nullptr;
  ARGVECTOR *n = make_cursor(rest + 1, v);
  // On failure the array is freed but not the words, which it only pointed to.
  if (!n) std::free(v);
  return n;
}

// Each word is duplicated, a null word as an empty string, and the copy starts at word 0,
// character 0, whatever the source position.
ARGVECTOR *ag_copy(ARGVECTOR *ag) {
  if (!ag) return nullptr;
  auto **v = static_cast<char **>(std::calloc(static_cast<std::size_t>(ag->c) + 1, sizeof(char *)));
  if (!v) return nullptr;
  for (int i = 0; i < ag->c; ++i) {
    const char *w = word_at(ag, i);
    const std::size_t n = std::strlen(w) + 1;
    v[i] = static_cast<char *>(std::malloc(n));
    if (!v[i]) {
      for (int k = 0; k < i; ++k) std::free(v[k]);
      std::free(v);
      return nullptr;
    }
    std::memcpy(v[i], w, n);
  }
  ARGVECTOR *n = make_cursor(ag->c, v);
  if (!n) {
    for (int i = 0; i < ag->c; ++i) std::free(v[i]);
    std::free(v);
  }
  return n;
}

int ag_eow(ARGVECTOR *ag) {
  if (!ag || past(ag)) return 1;
  return ag->ic >= cur_len(ag);
}

int ag_end(ARGVECTOR *ag) {
  if (!ag || past(ag)) return 1;
  // True only at the end of the last word.
  return ag->iw == ag->c - 1 && ag->ic >= cur_len(ag);
}

char ag_c(ARGVECTOR *ag) {
  if (ag_eow(ag)) return '\0';
  return word_at(ag, ag->iw)[ag->ic];
}

char ag_c_advance(ARGVECTOR *ag) {
  if (ag_eow(ag)) return '\0';
  return word_at(ag, ag->iw)[ag->ic++];
}

char ag_c_next(ARGVECTOR *ag) {
  if (!ag || past(ag) || ag->ic + 1 >= cur_len(ag)) return '\0';
  return word_at(ag, ag->iw)[ag->ic + 1];
}

char ag_cnn_next(ARGVECTOR *ag) {
  if (!ag || past(ag)) return '\0';
  if (ag->ic + 1 < cur_len(ag)) return word_at(ag, ag->iw)[ag->ic + 1];
  // At the end of the current word this reads the first character of the next word; past the last
  // word, word_at gives "" and so NUL.
  return word_at(ag, ag->iw + 1)[0];
}

char ag_backspace(ARGVECTOR *ag) {
  if (!ag) return '\0';
  if (ag->ic > 0) {
    --ag->ic;
  } else if (ag->iw > 0) {
    --ag->iw;
    const int n = cur_len(ag);
    // Stepping back from the start of a word lands on the last character of the previous word:
    // words {ab,c} at word 1, character 0 move to word 0, character 1 and return 'b'.
    ag->ic = n > 0 ? n - 1 : 0;
  }
  return ag_c(ag);
}

char *ag_s(ARGVECTOR *ag) {
  if (!ag || past(ag)) return nullptr;
  const int n = cur_len(ag);
  // The index is clamped to the word's length, so at the word's end the result is its terminating
  // NUL, an empty string.
  return word_at(ag, ag->iw) + (ag->ic < n ? ag->ic : n);
}

char *ag_s_next(ARGVECTOR *ag) {
  if (!ag || past(ag)) return nullptr;
  if (ag->ic + 1 < cur_len(ag)) return word_at(ag, ag->iw) + ag->ic + 1;
  if (ag->iw + 1 < ag->c) return word_at(ag, ag->iw + 1);
  return nullptr;
}

char *ag_s_advance(ARGVECTOR *ag) {
  if (!ag || past(ag)) return nullptr;
  // With the current word used up, the value is taken from the next word; an empty next word is
  // skipped as well and yields null.
  if (ag_eow(ag)) {
    ag_w_advance(ag);
    if (past(ag) || word_at(ag, ag->iw)[0] == '\0') {
      ag_w_advance(ag);
      return nullptr;
    }
  }
  char *s = word_at(ag, ag->iw) + ag->ic;
  // The cursor moves past the word whose rest it returns; for example, -ofile at character 2
  // yields file, and the next word becomes current.
  ag_w_advance(ag);
  return s;
}

char *argnext(ARGVECTOR *ag) {
  char *s = ag_s_advance(ag);
  // Never null, so callers can read the result directly.
  return s ? s : empty_word;
}

int ag_w_number(ARGVECTOR *ag) { return ag ? ag->iw : 0; }

void ag_w_advance(ARGVECTOR *ag) {
  if (!ag) return;
  // iw never goes beyond c.
  if (ag->iw < ag->c) ++ag->iw;
  ag->ic = 0;
}

void ag_backword(ARGVECTOR *ag) {
  if (!ag) return;
  if (ag->iw > 0) --ag->iw;
  ag->ic = 0;
}

void ag_reset(ARGVECTOR *ag) {
  if (!ag) return;
  ag->iw = 0;
  ag->ic = 0;
}

int ag_argc(ARGVECTOR *ag) {
  if (!ag || past(ag)) return 0;
  return ag->c - ag->iw;
}

char **ag_argv(ARGVECTOR *ag) {
  if (!ag || !ag->v) return nullptr;
  return ag->v + ag->iw;
}

// Each argnext moves at least one word on until ag_end holds, so the loop ends; a null cursor ends
// it at once.
void ag_clear(ARGVECTOR *ag) {
  while (!ag_end(ag)) argnext(ag);
}

void ag_fprint(FILE *fp, ARGVECTOR *ag) {
  if (!ag) {
    std::fprintf(fp, "ag=<nul>\n");
    return;
  }
  for (int i = 0; i < ag->c; ++i) std::fprintf(fp, "[%s]", word_at(ag, i));
  std::fprintf(fp, ", <%d> <%d>\n", ag->iw, ag->ic);
}
