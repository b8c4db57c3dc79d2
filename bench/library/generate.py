#!/usr/bin/env python3
"""A bank file of format 2 for the library benchmark: N articles of about 600 words each,
and N questions, each linking to its own article, so that the bank is valid as a real one
(no article without a question). The words come from a fixed vocabulary of made-up medical
terms, drawn with a fixed seed: every run searches the same text.

usage: generate.py SLUG N > bank.json
"""
import json
import random
import sys

SUBJECTS = ["physiology", "pathology", "pharmacology", "internal-medicine", "pediatrics"]
SYSTEMS = ["cardiovascular", "renal-urinary", "endocrine", "nervous", "hematology-oncology"]
# Real words the benchmark searches for, spread at known rates among the made-up ones.
SEEDED = {"potassium": 0.002, "hyperkalemia": 0.0005, "anticoagulation": 0.001,
          "hemolysis": 0.001, "glomerulus": 0.0007, "café": 0.0003}


def vocabulary(rng, size):
    onsets = ["b", "c", "d", "f", "g", "h", "k", "l", "m", "n", "p", "r", "s", "t", "v", "z",
              "br", "cr", "gl", "pl", "st", "tr", "th", "ph", "ch"]
    vowels = ["a", "e", "i", "o", "u", "ae", "io", "y"]
    codas = ["", "n", "r", "s", "l", "x", "m", "t"]
    words = set()
    while len(words) < size:
        word = "".join(rng.choice(onsets) + rng.choice(vowels) + rng.choice(codas)
                       for _ in range(rng.randint(2, 4)))
        words.add(word)
    return sorted(words)


def main():
    slug, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(7)
    words = vocabulary(rng, 20000)
    seeded = list(SEEDED.items())

    def sentence(length):
        out = []
        for _ in range(length):
            word = None
            for term, rate in seeded:
                if rng.random() < rate:
                    word = term
            out.append(word or rng.choice(words))
        return " ".join(out).capitalize() + "."

    questions, articles = [], []
    for i in range(count):
        article_id = f"a{i:05d}"
        subject, system = SUBJECTS[i % len(SUBJECTS)], SYSTEMS[(i // 5) % len(SYSTEMS)]
        sections = []
        for h in range(4):
            sections.append(f"## {sentence(3)[:-1]} {h}\n\n" +
                            " ".join(sentence(rng.randint(10, 20)) for _ in range(8)))
        table = "| Finding | Value |\n|---|---|\n" + "\n".join(
            f"| {rng.choice(words)} | {rng.randint(1, 200)} |" for _ in range(5))
        articles.append({
            "id": article_id,
            "title": sentence(rng.randint(2, 5))[:-1],
            "subject": subject,
            "system": system,
            "updated": "2026-12-01",
            "body": "\n\n".join(sections[:2] + [table] + sections[2:]),
            "references": "Guideline of the bench, 2026.\nA second reference, 2025.",
        })
        questions.append({
            "id": f"q{i:05d}",
            "subject": subject,
            "system": system,
            "stem": sentence(40),
            "options": {letter: f"{letter} {rng.choice(words)} {i}" for letter in "ABCDE"},
            "answer": "ABCDE"[i % 5],
            "explanation": sentence(30) + f" See [the article](article:{article_id}).",
            "objective": sentence(10),
        })
    json.dump({"format": 2, "slug": slug, "title": "Library bench", "sample": False,
               "questions": questions, "articles": articles}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
