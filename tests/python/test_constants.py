"""The binding's constants against the C header's: framewriter.constants holds each numeric
#define of include/framewriter.h, under its name less FRAMEWRITER_, with its value."""

import os
import re

import pytest

from framewriter import constants

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "include",
                      "framewriter.h")

# "#define FRAMEWRITER_NAME value", the value up to a comment: 16384, ((int32_t)0x80070057),
# INT64_MIN.
DEFINITION = re.compile(r"^#define FRAMEWRITER_(\w+)[ \t]+(.+?)[ \t]*(?:/\*.*)?$", re.MULTILINE)
RESULT_CODE = re.compile(r"^\(\(int32_t\)0x([0-9A-F]{8})\)$")


def header_value(text):
    """The value of a #define as C takes it; None for one that is no number (a calling
    convention)."""
    if re.fullmatch(r"\d+", text):
        return int(text)
    code = RESULT_CODE.match(text)
    if code:
        bits = int(code.group(1), 16)
        return bits - 2**32 if bits & 0x80000000 else bits
    if text == "INT64_MIN":
        return -2**63
    return None


def header_constants():
    with open(HEADER, encoding="utf-8") as header:
        definitions = DEFINITION.findall(header.read())
    values = {name: header_value(text) for name, text in definitions}
    return {name: value for name, value in values.items() if value is not None}


def signed_32(value):
    """A result code as the header writes it: the bit pattern as a signed 32-bit value."""
    return value - 2**32 if 0x80000000 <= value <= 0xFFFFFFFF else value


def binding_constants():
    return {name: getattr(constants, name) for name in dir(constants) if name.isupper()}


def test_the_header_is_read():
    found = header_constants()
    # Each kind of value is found: the header's form has not changed under the parser.
    assert found["PIXELS_NV12"] == 7
    assert found["MAX_FRAME_MACROBLOCKS"] == 139264
    assert found["E_INVALIDMEDIATYPE"] == 0xC00D36B4 - 2**32
    assert found["NO_TIME"] == -2**63
    assert len(found) >= 60


@pytest.mark.parametrize("name", sorted(header_constants()))
def test_each_constant_of_the_header_has_its_value_here(name):
    assert hasattr(constants, name), "framewriter.constants has no %s" % name
    value = getattr(constants, name)
    expected = header_constants()[name]
    if name.startswith(("E_", "S_")):
        assert 0 <= value <= 0xFFFFFFFF, "result codes are kept as unsigned 32-bit bit patterns"
        assert signed_32(value) == expected
    else:
        assert value == expected


def test_no_constant_here_is_missing_from_the_header():
    assert sorted(set(binding_constants()) - set(header_constants())) == []
