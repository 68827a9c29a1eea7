"""Every relative link of the project's Markdown documents leads somewhere: to a file or folder
of the source tree, and a `#anchor` to a heading of the document it names, by GitHub's rules for
a heading's anchor. A failure lists every broken link of the document with its line."""

import os
import re
import unicodedata
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("FRAMEWRITER_SOURCE_DIR", Path(__file__).resolve().parents[2]))

# The documents a reader follows links through: the first page, the manual, the guide for
# contributors, and the README of any top-level folder.
DOCUMENTS = sorted(
    {SOURCE / "README.md", SOURCE / "CONTRIBUTING.md"}
    | set(SOURCE.glob("docs/**/*.md"))
    | {path for path in SOURCE.glob("*/README.md") if not path.parent.name.startswith("build")})

FENCE = re.compile(r"^ {0,3}(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
INLINE_LINK = re.compile(
    r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose_lines(text):
    """(line number, line) of the text outside fenced code blocks."""
    fenced = None
    for number, line in enumerate(text.splitlines(), 1):
        fence = FENCE.match(line)
        if fence and (fenced is None or fence.group(1) == fenced):
            fenced = fence.group(1) if fenced is None else None
            continue
        if fenced is None:
            yield number, line


def links(text):
    """(line number, target) of every inline link, image and reference definition outside code."""
    for number, line in prose_lines(text):
        definition = REFERENCE_DEFINITION.match(line)
        if definition:
            yield number, definition.group(1)
            continue
        for match in INLINE_LINK.finditer(CODE_SPAN.sub("", line)):
            yield number, match.group(1)


def slug(heading):
    """GitHub's anchor of a heading: its text as shown (no code marks, link targets or emphasis),
    in lower case, without punctuation other than hyphens and underscores, spaces as hyphens."""
    shown = []
    # Code spans show as they are; elsewhere links show their text, and emphasis marks nothing.
    for part in re.split(r"(`+[^`]*`+)", heading):
        if part.startswith("`"):
            shown.append(part.strip("`"))
            continue
        part = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", part)
        part = re.sub(r"<[^>]+>", "", part).replace("*", "")
        shown.append(re.sub(r"(?<![A-Za-z0-9])_+|_+(?![A-Za-z0-9])", "", part))
    text = "".join(shown)
    kept = "".join(c for c in text.lower()
                   if c in " -_" or unicodedata.category(c)[0] in "LNM")
    return kept.replace(" ", "-")


def anchors(text):
    """Every anchor of the document's headings; a repeated one gets -1, -2, ... as on GitHub."""
    seen = {}
    result = set()
    for _, line in prose_lines(text):
        heading = HEADING.match(line)
        if not heading:
            continue
        base = slug(heading.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else "%s-%d" % (base, count))
    return result


def broken_links(document):
    """(line number, target, why) of each link of `document` that leads nowhere."""
    text = document.read_text(encoding="utf-8")
    broken = []
    for number, target in links(text):
        if not target or SCHEME.match(target) or target.startswith("//"):
            continue  # an address on the web, mail, ...: not the tree's to check
        path, _, anchor = target.partition("#")
        linked = (document.parent / path).resolve() if path else document
        if not linked.exists():
            broken.append((number, target, "no such file or folder"))
        elif anchor and linked.is_file() and linked.suffix == ".md":
            if anchor not in anchors(linked.read_text(encoding="utf-8")):
                broken.append((number, target, "no heading with this anchor"))
        elif anchor and not linked.is_file():
            broken.append((number, target, "an anchor in a folder"))
    return broken


SLUGS = [
    ("Two commands", "two-commands"),
    ("Codec × container", "codec--container"),
    ("The `speed` setting", "the-speed-setting"),
    ("Frames at their own times", "frames-at-their-own-times"),
    ("What the close needs is secured at the start",
     "what-the-close-needs-is-secured-at-the-start"),
    ("4:4:4", "444"),
    ("framewriter_finish, and **kills**", "framewriter_finish-and-kills"),
    ("A [linked](other.md) heading", "a-linked-heading"),
    ("Café, naïve", "café-naïve"),
    ("The `_private` field and _emphasis_", "the-_private-field-and-emphasis"),
]


@pytest.mark.parametrize("heading, expected", SLUGS, ids=[case[1] for case in SLUGS])
def test_a_headings_anchor_follows_githubs_rules(heading, expected):
    assert slug(heading) == expected


def test_repeated_headings_and_headings_in_code_get_their_anchors_as_on_github():
    text = "# Notes\n## Notes\n```\n# not a heading\n```\n### Notes\n"
    assert anchors(text) == {"notes", "notes-1", "notes-2"}


def test_links_in_code_are_not_links_and_every_other_form_is(tmp_path):
    document = tmp_path / "page.md"
    document.write_text(
        "See [here](missing.md), ![a picture](pic.png) and [the top](#page).\n"
        "`[not a link](nowhere.md)` and\n"
        "```\n[nor this](nowhere.md)\n```\n"
        "[web](https://example.com) [mail](mailto:a@b.c)\n"
        "[gone]: gone/\n"
        "# Page\n", encoding="utf-8")
    assert [(line, target) for line, target, _ in broken_links(document)] == [
        (1, "missing.md"), (1, "pic.png"), (7, "gone/")]


def test_an_anchor_must_name_a_heading_of_the_linked_document(tmp_path):
    (tmp_path / "other.md").write_text("# Other\n## A part\n", encoding="utf-8")
    (tmp_path / "folder").mkdir()
    document = tmp_path / "page.md"
    document.write_text("[ok](other.md#a-part) [bad](other.md#no-part) [self](#nothing) "
                        "[in a folder](folder#x) [folder](folder/)\n", encoding="utf-8")
    assert [(target, why) for _, target, why in broken_links(document)] == [
        ("other.md#no-part", "no heading with this anchor"),
        ("#nothing", "no heading with this anchor"),
        ("folder#x", "an anchor in a folder")]


def test_the_documents_are_found():
    names = {path.relative_to(SOURCE).as_posix() for path in DOCUMENTS}
    assert {"README.md", "CONTRIBUTING.md", "docs/architecture.md"} <= names


@pytest.mark.parametrize("document", DOCUMENTS,
                         ids=[path.relative_to(SOURCE).as_posix() for path in DOCUMENTS])
def test_every_relative_link_resolves(document):
    if not document.exists():
        pytest.fail("%s is missing" % document.relative_to(SOURCE))
    broken = broken_links(document)
    assert not broken, "%s has broken links:\n%s" % (
        document.relative_to(SOURCE),
        "\n".join("  line %d: %s (%s)" % line_target_why for line_target_why in broken))
