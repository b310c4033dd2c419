#!/usr/bin/python3
"""Word error rate and speed of the local stand-in's recogniser on 20 fixed sentences spoken by
espeak-ng (16 kHz mono), without and with the sentences' words given as terms.

Usage: recognition_bench.py BUILD_DIR"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "demo_parts"))
from word_error_rate import word_errors as errors, words  # noqa: E402

SENTENCES = [
    "the quick brown fox jumps over the lazy dog",
    "please send the report to the team before friday",
    "we will meet in the conference room at ten",
    "the weather is nice today so let us go for a walk",
    "i would like a cup of coffee with milk",
    "the train to london leaves at half past nine",
    "can you call me back when you have a minute",
    "our sales grew by twenty percent last year",
    "the doctor told him to rest for a week",
    "turn left at the next corner and keep going",
    "she reads a book every night before bed",
    "the meeting has been moved to next monday",
    "my computer needs a new battery",
    "thank you very much for your help",
    "the children are playing in the garden",
    "we need more time to finish the project",
    "the store opens at eight in the morning",
    "he bought a new car last month",
    "please check the numbers in the table again",
    "the music was too loud at the party",
]


def main():
    bench = os.path.join(sys.argv[1], "bench", "localserver", "quillet_recognition_bench")
    work = tempfile.mkdtemp(prefix="quillet-wer-")
    totals = {"plain": [0, 0, 0.0, 0.0], "terms": [0, 0, 0.0, 0.0]}
    for index, sentence in enumerate(SENTENCES):
        wav, raw = os.path.join(work, f"{index}.wav"), os.path.join(work, f"{index}.raw")
        subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", wav, sentence], check=True)
        subprocess.run(["sox", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw],
                       check=True)
        for mode, extra in (("plain", []), ("terms", words(sentence))):
            out = subprocess.run([bench, raw, *extra], capture_output=True, text=True, check=True)
            wrong, count = errors(sentence, out.stdout)
            stats = dict(re.findall(r"(audio|recognition) ([0-9.]+) s", out.stderr))
            total = totals[mode]
            total[0] += wrong
            total[1] += count
            total[2] += float(stats["audio"])
            total[3] += float(stats["recognition"])
            if mode == "plain":
                print(f"{sentence}\n  → {out.stdout.strip()}")
    for mode, (wrong, count, audio, spent) in totals.items():
        label = "without terms" if mode == "plain" else "with the words as terms"
        print(f"{label}: word error rate {wrong / count:.1%} ({wrong}/{count}), real-time factor {spent / audio:.3f}")


if __name__ == "__main__":
    main()
