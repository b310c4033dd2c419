"""Word error rate: the word-level edit distance between what was said and what arrived, over the
number of words said. Case and punctuation do not count."""
import re


def words(text):
    return re.findall(r"[a-z0-9']+", text.lower())


def word_errors(reference, hypothesis):
    """(errors, reference words)."""
    ref, hyp = words(reference), words(hypothesis)
    row = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        previous, row[0] = row[0], i
        for j, h in enumerate(hyp, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (r != h))
    return row[len(hyp)], len(ref)


def word_error_rate(reference, hypothesis):
    wrong, count = word_errors(reference, hypothesis)
    return wrong / max(count, 1)
