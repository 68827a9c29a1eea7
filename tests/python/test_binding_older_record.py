"""The binding against a fake library with the recordings with settings whose settings record
ends before the codec, chroma, lossless and speed (the library from before them): what it cannot
record is refused with E_NOTIMPL, what it can is recorded as before."""

import os

import pytest

import framewriter
# fake_handle and fake: the same fixtures as there, over this test's fake library.
from test_binding_settings import HEIGHT, WIDTH, fake, fake_handle, open_call  # noqa: F401

E_INVALIDARG = 0x80070057 - 2**32


NOT_RECORDED = [
    # (Recorder keywords, what the error names, the record's fields)
    (dict(codec="hevc"), "codec='hevc'", dict(codec=1)),
    (dict(codec="ffv1"), "codec='ffv1'", dict(codec=4)),
    (dict(chroma="444"), "chroma='444'", dict(chroma=1)),
    (dict(lossless=True), "lossless=True", dict(lossless=1)),
    (dict(speed=1), "speed=1", dict(speed=1)),
    (dict(codec="av1", speed=9), "codec='av1', speed=9", dict(codec=2, speed=9)),
]


@pytest.mark.parametrize("keywords, named, record", NOT_RECORDED,
                         ids=[case[1] for case in NOT_RECORDED])
def test_a_stream_setting_the_record_lacks_raises_not_implemented(fake, keywords, named, record,
                                                                  tmp_path):
    with pytest.raises(NotImplementedError) as raised:
        framewriter.Recorder(tmp_path / "out.mkv", WIDTH, HEIGHT, 30, **keywords)
    error = raised.value
    assert isinstance(error, framewriter.FramewriterError)
    # The fake's table of names has no E_NOTIMPL: the code alone is shown.
    assert (error.code, error.call) == (0x80004001 - 2**32, "InitMFSink")
    assert str(error).startswith("framewriter_open failed: 0x80004001: %s: " % named)
    assert "settings record that ends before them" in str(error)
    assert "H.264 in 4:2:0 only" in error.advice
    # The open, then the question whether the library knows the fields: nothing left to close.
    assert fake.calls() == [open_call(**record), open_call(width=0, height=0, **record)]
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("keywords", [
    {}, dict(codec="h264"), dict(chroma="420"), dict(chroma=420), dict(lossless=False),
    dict(speed=0),
], ids=["none", "h264", "420", "420_number", "not_lossless", "speed_0"])
def test_the_defaults_are_recorded_as_before(fake, keywords, tmp_path):
    with framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, 30, **keywords) as recorder:
        recorder.add(bytes(4 * WIDTH * HEIGHT))
    assert fake.calls() == [open_call(), "framewriter_add(1,%d)" % -2**63, "framewriter_close(1)"]


def test_another_refusal_without_stream_settings_is_the_librarys(fake, tmp_path):
    fake.library.FakeSetResults(E_INVALIDARG, 0, 0)
    with pytest.raises(framewriter.FramewriterValueError) as raised:
        framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, 30, quality=50)
    assert (raised.value.name, raised.value.function) == ("E_INVALIDARG", "framewriter_open")
    assert fake.calls() == [open_call(rate_control=1, quality=50)], "no question asked"
