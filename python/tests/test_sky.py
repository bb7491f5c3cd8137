"""avfgen --sky: visibilities that look like an observation, read back with the package. Every
number the model writes follows from the file's header, the records' times and the seed by the
formulas of man avfgen, which this file computes again from what avf.open reads: the amplitude
of each baseline (flux, antenna gains, bandpass), the phase turned by the earth's rotation, the
records flagged for interference, the antenna that drops out, the noise. The same seed writes the
same bytes, and --sky changes nothing but the data records' flags and data and the scan records'
flux."""

import math
import struct
import sys

import numpy as np
import pytest

import avf
from support import AVFGEN, gen

pytestmark = pytest.mark.skipif(not AVFGEN, reason="AVFGEN not set")

# The model as man avfgen states it.
FLUX = 10.0              # Jy, --flux's default
NOISE = 0.05             # standard deviation of each part, in fluxes
INTERFERENCE = 10.0      # in fluxes
SIDEREAL_RATE = 7.2921158553e-5  # rad/s
LIGHT = 299792458.0      # m/s


def gain(antenna):
    return 1.0 + 0.02 * (antenna % 5 - 2)


def bandpass(channels):
    u = (2.0 * np.arange(channels) + 1.0) / channels - 1.0
    return 1.0 / np.sqrt(1.0 + (u / 0.8) ** 12)


def is_flagged(k, seed):
    return (k + seed) % 12 == 5


def interference_channels(channels):
    first = channels // 4
    return range(first, first + max(1, channels // 8))


def dropped_antenna(header):
    """The antenna of the last sampler, where another antenna has a sampler; else None."""
    names = list(header.antennas["name"])
    ants = [names.index(s[0]) for s in header.samplers]
    return ants[-1] if any(a != ants[-1] for a in ants) else None


def baseline_vectors(header):
    """(baselines, 3): the second antenna's coordinates less the first's, m, from the header."""
    a = header.antennas
    r = np.stack([a["bx"], a["by"], a["bz"]], axis=1)
    b = header.baselines
    return r[b["ant1"]] - r[b["ant0"]]


def source_direction(scan, times):
    """(records, 3): the source's direction at each time, x towards hour angle 0, z to the pole."""
    h = SIDEREAL_RATE * np.asarray(times) - scan.ra_app
    cd = math.cos(scan.dec_app)
    return np.stack([cd * np.cos(h), -cd * np.sin(h), np.full_like(h, math.sin(scan.dec_app))], axis=1)


def radians_per_metre(header, scan):
    """(channels,): 2 pi f / c of each channel, f = RF + channel number x F_STEP."""
    f = scan.freq[0] + np.asarray(header.channels, float) * scan.ch_width
    return 2 * math.pi * f / LIGHT


def model_phase(header, scan, times):
    """(records, baselines, channels): the phase the model gives."""
    delay = source_direction(scan, times) @ baseline_vectors(header).T  # m
    return delay[:, :, None] * radians_per_metre(header, scan)[None, None, :]


def model_phase_rate(header, scan, t):
    """(baselines, channels): the phase's rate at time t, rad/s: the derivative of the phase."""
    h = SIDEREAL_RATE * t - scan.ra_app
    cd = math.cos(scan.dec_app)
    ds = SIDEREAL_RATE * np.array([-cd * math.sin(h), -cd * math.cos(h), 0.0])
    return (baseline_vectors(header) @ ds)[:, None] * radians_per_metre(header, scan)[None, :]


class Observation:
    """A --sky file read whole: per scan its records' data, times and flags, with each record's
    number k through the file."""

    def __init__(self, path, seed):
        self.seed = seed
        with avf.open(path) as f:
            self.header = f.header
            self.scans = list(f.scans)
            self.reads = [f.read(s, flags="decoded") for s in f.scans]
        first = np.cumsum([0] + [s.records for s in self.scans])
        self.k = [first[i] + d["record"] for i, d in enumerate(self.reads)]
        self.total = int(first[-1])


@pytest.fixture(scope="module")
def sky(tmp_path_factory):
    """Three scans of 25, 40 and 35 records of 0.524288 s: the antenna is out for records 33 to 65
    of the 100, from inside scan 1 to the first record of scan 2. Scans of 13 s or more let the
    phase turn by several radians on most baselines, and by more than one on the slowest."""
    path = gen(tmp_path_factory.mktemp("sky") / "sky.avf", "--sky", "-n", 3, "-r", "25,40,35", "-S", 3,
               "-t", 0.524288)
    return Observation(path, 3)


def test_the_header_describes_what_the_model_takes(sky):
    h = sky.header
    assert len(h.antennas) == 4 and len(h.baselines) == 36 and len(h.channels) == 16
    assert dropped_antenna(h) == 3
    assert sky.total == 100
    assert [s.records for s in sky.scans] == [25, 40, 35]


def test_every_value_is_finite_and_near_the_flux(sky):
    for d in sky.reads:
        assert np.isfinite(d["data"].real).all() and np.isfinite(d["data"].imag).all()
        assert np.abs(d["data"]).max() < (INTERFERENCE + 2) * FLUX
        assert (d["weight"] == np.frombuffer(struct.pack("=f", 1.0), np.uint32)[0]).all()


def test_flagged_records_are_those_of_the_rule_and_hold_interference(sky):
    nc = len(sky.header.channels)
    hit = list(interference_channels(nc))
    quiet = [c for c in range(nc) if c not in hit]
    flagged = []
    for d, ks in zip(sky.reads, sky.k):
        for i, k in enumerate(ks):
            rule = is_flagged(k, sky.seed)
            assert d["flag_rec"][i].any() == rule, k
            assert (d["flag_data"][i] == (15 if rule else 0)).all(), k
            amp = np.abs(d["data"][i])
            if rule:
                flagged.append(k)
                assert amp[:, hit].min() > (INTERFERENCE - 3) * FLUX, k
            assert amp[:, quiet].max() < 1.5 * FLUX, k
    assert flagged == [k for k in range(sky.total) if is_flagged(k, sky.seed)]
    assert len(flagged) == 9


def calm(d):
    """(records,) booleans: the records of a read whose record flag word is 0."""
    return (d["flag_rec"] == 0).all(axis=1)


def dropout(sky, scan_index):
    """(records, baselines) booleans: the dropped antenna's baselines while it is out."""
    ks = sky.k[scan_index]
    out = (ks >= sky.total // 3) & (ks < 2 * sky.total // 3)
    b = sky.header.baselines
    a = dropped_antenna(sky.header)
    return out[:, None] & ((b["ant0"] == a) | (b["ant1"] == a))[None, :]


def test_mean_amplitude_of_each_baseline_is_the_flux_through_gains_and_bandpass(sky):
    h = sky.header
    b = h.baselines
    expected = FLUX * np.array([gain(x) * gain(y) for x, y in zip(b["ant0"], b["ant1"])]) * bandpass(
        len(h.channels)).mean()
    total = np.zeros(len(b))
    count = np.zeros(len(b))
    for i, d in enumerate(sky.reads):
        keep = ~dropout(sky, i) & calm(d)[:, None]
        amp = np.abs(d["data"].astype(np.complex128)).mean(axis=2)
        total += np.where(keep, amp, 0).sum(axis=0)
        count += keep.sum(axis=0)
    mean = total / count
    assert np.isfinite(mean).all()
    # The model's 10% promise, and closer: the gains differ by 2% from antenna to antenna, and the
    # noise moves a mean of some 700 values by well under 1%.
    assert np.abs(mean / expected - 1).max() < 0.10
    assert np.abs(mean / expected - 1).max() < 0.02, mean / expected
    # Across the band, the bandpass: its edges at a quarter of its middle.
    spectrum = np.abs(sky.reads[0]["data"][calm(sky.reads[0])]).mean(axis=0)
    ratio = spectrum / (expected[:, None] / bandpass(len(h.channels)).mean() * bandpass(len(h.channels)))
    assert np.abs(ratio - 1).max() < 0.15


def test_the_dropped_antenna_carries_noise_only_while_it_is_out(sky):
    noise_mean = NOISE * FLUX * math.sqrt(math.pi / 2)  # mean |n| of complex noise
    seen_out = 0
    for i, d in enumerate(sky.reads):
        out = dropout(sky, i)
        ok = calm(d)[:, None]
        amp = np.abs(d["data"]).mean(axis=2)
        if (out & ok).any():
            seen_out += 1
            assert abs(amp[out & ok].mean() / noise_mean - 1) < 0.1
        assert amp[~out & ok].min() > 0.5 * FLUX
    assert seen_out == 2  # scans 1 and 2 see it out


def test_the_phase_turns_at_the_rate_the_antenna_coordinates_set(sky):
    """Of every baseline between two antennas, in each channel: the slope of the unwrapped phase
    against the records' times, fitted, is the rate computed from the header's bx, by, bz, the
    scan's source and frequencies and the times; and the phase itself is the model's. Records
    flagged, and those of the dropped antenna's baselines while it is out, are left out."""
    h = sky.header
    b = h.baselines
    weights = bandpass(len(h.channels)) ** 2
    checked = 0
    for i, (scan, d) in enumerate(zip(sky.scans, sky.reads)):
        ok = calm(d)
        out = dropout(sky, i)
        turned_back = d["data"] * np.exp(-1j * model_phase(h, scan, d["time"]))
        for j in np.flatnonzero(b["ant0"] != b["ant1"]):
            keep = ok & ~out[:, j]
            if keep.sum() < 10:  # the dropped antenna's baselines in scan 1
                continue
            t, vis = d["time"][keep], d["data"][keep, j].astype(np.complex128)
            phase = np.unwrap(np.angle(vis), axis=0)
            tc = t - t.mean()
            slope = (tc[:, None] * (phase - phase.mean(axis=0))).sum(axis=0) / (tc ** 2).sum()
            rate = model_phase_rate(h, scan, t.mean())[j]
            fitted = (slope * weights).sum() / weights.sum()
            model = (rate * weights).sum() / weights.sum()
            assert abs(model) > 0.1, (j, model)  # rad/s: more than a radian in a scan
            assert fitted == pytest.approx(model, rel=0.02), (scan.number, j)
            # Turned back by the model's phase, the data point along the real axis.
            assert abs(np.angle(turned_back[keep, j].sum())) < 0.02, (scan.number, j)
            checked += 1
    assert checked == 3 * 24 - 12  # the 12 baselines of the dropped antenna with the others


def test_without_a_baseline_between_two_antennas_the_phase_stands_still(sky):
    b = sky.header.baselines
    same = np.flatnonzero(b["ant0"] == b["ant1"])
    d = sky.reads[0]
    mean = d["data"][calm(d)][:, same].mean(axis=0)
    assert np.abs(np.angle(mean)).max() < 0.1


def test_noise_is_gaussian_of_the_stated_width(sky):
    d, scan = sky.reads[0], sky.scans[0]
    keep = calm(d)
    h = sky.header
    b = h.baselines
    amp = FLUX * np.array([gain(x) * gain(y) for x, y in zip(b["ant0"], b["ant1"])])[:, None] * bandpass(
        len(h.channels))
    model = amp * np.exp(1j * model_phase(h, scan, d["time"][keep]))
    residual = d["data"][keep] - model
    parts = np.concatenate([residual.real.ravel(), residual.imag.ravel()])
    assert parts.std() == pytest.approx(NOISE * FLUX, rel=0.05)
    assert abs(parts.mean()) < 0.01 * FLUX
    assert abs(np.corrcoef(residual.real.ravel(), residual.imag.ravel())[0, 1]) < 0.05


def test_flux_scales_everything_and_the_scan_record_states_it(tmp_path):
    a = Observation(gen(tmp_path / "a.avf", "--sky", "-n", 1, "-r", 12, "-S", 9), 9)
    b = Observation(gen(tmp_path / "b.avf", "--sky", "-n", 1, "-r", 12, "-S", 9, "--flux", 2.5), 9)
    ratio = b.reads[0]["data"] / a.reads[0]["data"]
    assert np.allclose(ratio, 0.25, rtol=1e-5)
    raw = (tmp_path / "b.avf").read_bytes()
    at = raw.index(b"SCAN0000")
    assert struct.pack("=f", 2.5) in raw[at:at + a.header.scan_header_records * a.header.recl]


def test_same_seed_same_bytes_other_seed_other_noise_and_flags(tmp_path):
    args = ("--sky", "-n", 2, "-r", 13, "-a", 3, "-c", 8)
    one = gen(tmp_path / "one.avf", *args, "-S", 4).read_bytes()
    again = gen(tmp_path / "again.avf", *args, "-S", 4).read_bytes()
    other = gen(tmp_path / "other.avf", *args, "-S", 5)
    assert one == again
    o = Observation(other, 5)
    x = Observation(tmp_path / "one.avf", 4)
    assert len(other.read_bytes()) == len(one)
    for d, e in zip(o.reads, x.reads):
        assert not np.array_equal(d["data"], e["data"])
        assert np.array_equal(d["time"], e["time"])
    assert [k for ks, d in zip(o.k, o.reads) for k, c in zip(ks, calm(d)) if not c] == \
        [k for k in range(26) if is_flagged(k, 5)]


def test_sky_changes_only_the_data_records_flags_and_data_and_the_scan_records_flux(tmp_path):
    """Against the file avfgen writes without --sky: the same length, the same headers but for the
    scan record's flux, and in every data record the same signature, time and weight."""
    args = ("-n", 2, "-r", "3,4", "-V", 0)
    plain = gen(tmp_path / "plain.avf", *args).read_bytes()
    sky = gen(tmp_path / "sky.avf", *args, "--sky").read_bytes()
    assert len(plain) == len(sky)
    with avf.open(tmp_path / "plain.avf") as f:
        lay, recl = f.header.layout, f.header.recl
        scans = [(s.header_offset, s.offset, s.records) for s in f.scans]
    assert plain[:scans[0][0]] == sky[:scans[0][0]]
    flux_at = 88 + 32  # the scan record's flux.i
    for head, first, records in scans:
        binary = first - recl  # the scan record, in the scan header's last record
        diff = [i - binary for i in range(head, first) if plain[i] != sky[i]]
        assert diff and all(flux_at <= i < flux_at + 4 for i in diff), diff
        for r in range(records):
            at = first + r * recl
            for off, size in ((0, 80), (lay["time_off"], 8), (lay["wt_off"], 8)):
                assert plain[at + off:at + off + size] == sky[at + off:at + off + size]
            assert sky[at + lay["par_off"]:at + lay["par_off"] + lay["par_size"]] == bytes(lay["par_size"])


def test_big_endian_reads_as_its_twin(tmp_path):
    le = Observation(gen(tmp_path / "le.avf", "--sky", "-n", 2, "-r", 13), 1)
    be = Observation(gen(tmp_path / "be.avf", "--sky", "-n", 2, "-r", 13, "-B", 1), 1)
    for d, e in zip(le.reads, be.reads):
        for key in ("data", "time", "flag_rec", "flag_data", "flag_ant"):
            assert np.array_equal(d[key], e[key]), key


def test_damage_takes_what_it_names_and_leaves_the_sky(tmp_path):
    """Damaged --sky files read back, where their records survive, as the clean one."""
    clean = Observation(gen(tmp_path / "clean.avf", "--sky", "-n", 3, "-r", 6), 1)
    path = gen(tmp_path / "hurt.avf", "--sky", "-n", 3, "-r", 6, "-g", "0:2", "-I", "1:3", "-K", 2, "-x", 1000)
    with pytest.warns(avf.AvfWarning):
        hurt = Observation(path, 1)
    assert [len(d["record"]) for d in hurt.reads] == [5, 6, 5]
    assert list(hurt.reads[0]["record"]) == [0, 1, 3, 4, 5]
    for d, e in zip(hurt.reads, clean.reads):
        for i, r in enumerate(d["record"]):
            assert np.array_equal(d["data"][i], e["data"][r])
            assert np.array_equal(d["flag_data"][i], e["flag_data"][r])
    r = avf.mend(path, out=str(tmp_path / "mended.avf"))
    assert r.ok
    with avf.open(tmp_path / "mended.avf") as f:
        assert all(np.isfinite(f.read(s)["data"].view(np.float32)).all() for s in f.scans)


if __name__ == "__main__":
    sys.exit(pytest.main([__file__]))
