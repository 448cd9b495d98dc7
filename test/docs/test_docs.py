"""The README and the pages of docs/: every relative link and picture resolves, every page opens with what it covers and is reached from the README."""
import os
import re
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DOCS = os.path.join(ROOT, "docs")

# [text](target) and ![alt](target), outside code spans and blocks.
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^(```|~~~).*?^\1", re.M | re.S)
CODE_SPAN = re.compile(r"`[^`\n]*`")


def pages():
    found = [os.path.join(ROOT, "README.md")]
    found += sorted(os.path.join(DOCS, name) for name in os.listdir(DOCS) if name.endswith(".md"))
    return found


def prose(text):
    return CODE_SPAN.sub("", FENCE.sub("", text))


def anchors(path):
    """The anchors a Markdown renderer gives the headings of `path`, as GitHub makes them."""
    with open(path, encoding="utf-8") as f:
        text = FENCE.sub("", f.read())
    made = set()
    for heading in re.findall(r"^#{1,6}\s+(.*?)\s*$", text, re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.lower().replace("`", "")).replace(" ", "-")
        made.add(slug)
    return made


def links(path):
    with open(path, encoding="utf-8") as f:
        return LINK.findall(prose(f.read()))


class Links(unittest.TestCase):
    def test_every_relative_link_resolves(self):
        for page in pages():
            for target in links(page):
                if re.match(r"^[a-z]+:", target):
                    continue
                with self.subTest(page=os.path.relpath(page, ROOT), target=target):
                    file_part, _, anchor = target.partition("#")
                    resolved = os.path.normpath(os.path.join(os.path.dirname(page), file_part)) if file_part else page
                    self.assertTrue(os.path.exists(resolved), "no such file: %s" % resolved)
                    self.assertTrue(resolved.startswith(ROOT + os.sep), "outside the repository")
                    if anchor:
                        self.assertIn(anchor, anchors(resolved))

    def test_links_are_relative(self):
        for page in pages():
            for target in links(page):
                with self.subTest(page=os.path.relpath(page, ROOT), target=target):
                    self.assertFalse(target.startswith("/"), "an absolute path")
                    self.assertNotIn("github.com", target, "a link to the hosted copy, not the file beside it")

    def test_every_page_is_reached_from_the_readme(self):
        reached, todo = set(), [os.path.join(ROOT, "README.md")]
        while todo:
            page = todo.pop()
            if page in reached:
                continue
            reached.add(page)
            for target in links(page):
                file_part = target.partition("#")[0]
                if file_part.endswith(".md") and not re.match(r"^[a-z]+:", file_part):
                    todo.append(os.path.normpath(os.path.join(os.path.dirname(page), file_part)))
        for page in pages():
            with self.subTest(page=os.path.relpath(page, ROOT)):
                self.assertIn(page, reached)


class Pages(unittest.TestCase):
    def test_every_page_opens_with_a_title_and_a_paragraph_on_what_it_covers(self):
        for page in pages():
            with self.subTest(page=os.path.relpath(page, ROOT)):
                with open(page, encoding="utf-8") as f:
                    blocks = [b for b in f.read().split("\n\n") if b.strip()]
                self.assertRegex(blocks[0], r"^# \S")
                self.assertNotIn("\n", blocks[0].strip(), "the title is one line")
                opening = blocks[1]
                self.assertRegex(opening, r"^(?!```)[^#\-*|>!\s]",
                                 "the opening is a paragraph, not a heading, list, table, code block or picture")


if __name__ == "__main__":
    unittest.main()
