"""The report's pages: plain HTML with its style sheet inline and one small script that sorts a
table when its heading is clicked, so that a page opens from the file system, with no server, no
network and no framework.

Every text taken from a file (file names, source and antenna names, version texts, the check's
and the reader's messages) goes through esc(): its control characters become '?' and it is
escaped as markup, quotes included, so a file cannot put markup or script into a page. Links and
image names are made from the files' numbers in the report, never from their names. A content
security policy admits the one script by its hash and nothing else, in case a page ever did let
markup through.
"""

from __future__ import annotations

import base64
import hashlib
import html
from typing import Any, Iterable, Sequence

from ._report_style import VERDICT_COLOURS, clean

__all__ = ["esc", "document", "table", "index_page", "SORT_SCRIPT"]

SORT_SCRIPT = """
(function () {
  function key(cell, numeric) {
    var v = cell.getAttribute("data-sort");
    if (v === null) v = cell.textContent.trim();
    if (!numeric) return v.toLowerCase();
    v = parseFloat(v);
    return isNaN(v) ? -Infinity : v;
  }
  function sortBy(table, th, col) {
    var numeric = th.getAttribute("data-type") === "number";
    var up = th.getAttribute("aria-sort") !== "ascending";
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = key(a.cells[col], numeric), y = key(b.cells[col], numeric);
      var d = x < y ? -1 : (x > y ? 1 : 0);
      return up ? d : -d;
    });
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (h) { h.removeAttribute("aria-sort"); });
    th.setAttribute("aria-sort", up ? "ascending" : "descending");
    rows.forEach(function (r) { body.appendChild(r); });
  }
  Array.prototype.forEach.call(document.querySelectorAll("table.sortable"), function (table) {
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (th, col) {
      th.addEventListener("click", function () { sortBy(table, th, col); });
      th.addEventListener("keydown", function (e) {
        if (e.key === "Enter" || e.key === " ") { e.preventDefault(); sortBy(table, th, col); }
      });
    });
  });
})();
"""

_SCRIPT_HASH = base64.b64encode(hashlib.sha256(SORT_SCRIPT.encode("utf-8")).digest()).decode("ascii")
_POLICY = ("default-src 'none'; img-src 'self' file:; style-src 'unsafe-inline'; script-src 'sha256-%s'; "
           "base-uri 'none'; form-action 'none'" % _SCRIPT_HASH)

_STYLE = """
body { font-family: sans-serif; margin: 1.5em auto; max-width: 72em; padding: 0 1em; color: #1a1a1a; }
h1 { font-size: 1.5em; word-break: break-all; }
h2 { font-size: 1.2em; margin-top: 1.6em; border-bottom: 1px solid #ccc; }
h3 { font-size: 1.05em; word-break: break-all; }
table { border-collapse: collapse; margin: 0.6em 0; font-size: 0.92em; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.55em; text-align: left; vertical-align: top; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
th { white-space: nowrap; }
thead th { background: #f0f0f0; }
table.sortable thead th { cursor: pointer; }
table.sortable thead th::after { content: " \\2195"; color: #888; }
table.sortable thead th[aria-sort=ascending]::after { content: " \\2191"; color: #000; }
table.sortable thead th[aria-sort=descending]::after { content: " \\2193"; color: #000; }
.v { font-weight: bold; padding: 0.1em 0.45em; border-radius: 0.25em; color: #fff; white-space: nowrap; }
%s
.counts { font-size: 1.1em; }
.counts .v { margin-right: 0.3em; }
img { max-width: 100%%; height: auto; border: 1px solid #ddd; }
figure { margin: 1em 0; }
figcaption { font-size: 0.9em; color: #444; }
dl.header { display: grid; grid-template-columns: max-content auto; gap: 0.2em 1em; }
dl.header dt { font-weight: bold; }
dl.header dd { margin: 0; word-break: break-all; }
.note { color: #7a4a00; }
td.name { word-break: break-all; max-width: 28em; }
""" % "\n".join(".v-%s { background: %s; }" % (v, c) for v, c in VERDICT_COLOURS.items())


def esc(text: Any) -> str:
    """Text from a file as it may stand in a page's text or in a quoted attribute: its control
    characters as '?', then escaped (&, <, >, " and ')."""
    return html.escape(clean(text), quote=True)


def verdict(word: str) -> str:
    """The verdict as a word on its colour."""
    word = word if word in VERDICT_COLOURS else "unreadable"
    return '<span class="v v-%s">%s</span>' % (word, word)


def document(title: str, body: Iterable[str], sortable: bool = False) -> str:
    """A whole page: its title (escaped here), the style sheet, the body's parts, and the sorting
    script where a table is sortable."""
    parts = ["<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
             '<meta http-equiv="Content-Security-Policy" content="%s">' % _POLICY,
             '<meta name="viewport" content="width=device-width, initial-scale=1">',
             "<title>%s</title>" % esc(title), "<style>%s</style>" % _STYLE, "</head>", "<body>"]
    parts += list(body)
    if sortable:
        parts.append("<script>%s</script>" % SORT_SCRIPT)
    parts += ["</body>", "</html>", ""]
    return "\n".join(parts)


def table(headings: Sequence[tuple[str, str]], rows: Iterable[Sequence[str]], sortable: bool = False,
          ident: str | None = None) -> str:
    """A table: headings as (text, kind), kind "text", "number" (stands right, sorts as a number)
    or "key" (stands left, sorts as a number: its cells' data-sort); rows of cells that are markup
    already (td elements)."""
    kinds = {"text": "", "number": ' class="n" data-type="number"', "key": ' data-type="number"'}
    head = "".join('<th scope="col"%s%s>%s</th>' % (kinds[kind], ' tabindex="0"' if sortable else "", text)
                   for text, kind in headings)
    body = "\n".join("<tr>%s</tr>" % "".join(row) for row in rows)
    return '<table%s%s>\n<thead><tr>%s</tr></thead>\n<tbody>\n%s\n</tbody>\n</table>' % (
        ' id="%s"' % ident if ident else "", ' class="sortable"' if sortable else "", head, body)


def td(text: str, sort: Any = None, number: bool = False, cls: str | None = None) -> str:
    """A cell of markup `text`, with the key it sorts by when that is not its text."""
    classes = " ".join(c for c in ("n" if number else None, cls) if c)
    return "<td%s%s>%s</td>" % (' class="%s"' % classes if classes else "",
                                ' data-sort="%s"' % esc(sort) if sort is not None else "", text)


def size_text(size: int | None) -> str:
    if size is None:
        return "\u2013"
    for unit, scale in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale:
            return "%.1f %s" % (size / scale, unit)
    return "%d B" % size


def index_page(rows: Sequence[dict[str, Any]], inputs: Sequence[str], timeline: str | None,
               timeline_alt: str) -> str:
    """The night's page: the counts by verdict, the timeline image and the table of files, one row
    a file, each linked to its page.

    Parameters
    ----------
    rows : sequence of dict
        Each file's row (report.file_row's keys: number, name, page, verdict, reason, scans,
        records, span_text, start, sources, size, faults).
    inputs : sequence of str
        What the report was made of, as given.
    timeline : str or None
        The timeline image's name in the report's folder; None: no image.
    timeline_alt : str
        Its text alternative.

    Returns
    -------
    str
        The page.
    """
    n = {v: sum(1 for r in rows if r["verdict"] == v) for v in VERDICT_COLOURS}
    body = ["<h1>AVF report: %d file%s</h1>" % (len(rows), "" if len(rows) == 1 else "s"),
            '<p class="counts" id="counts">%s</p>' % " ".join(
                '%s <span id="count-%s">%d</span>' % (verdict(v), v, n[v]) for v in ("intact", "damaged",
                                                                                       "unreadable")),
            "<p>Made of %s.</p>" % ", ".join("<code>%s</code>" % esc(i) for i in inputs)]
    if timeline:
        body += ["<h2>The night</h2>", '<figure><img src="%s" alt="%s" id="timeline">' % (timeline, esc(timeline_alt)),
                 "<figcaption>Each file's scans on a time axis (UTC), in its verdict's colour; a red span is a "
                 "gap in time within a scan, a black tick a record the scan lost.</figcaption></figure>"]
    body.append("<h2>Files</h2>")
    body.append("<p>Click a heading to sort the table by it; click again to reverse.</p>")
    headings = [("#", "number"), ("File", "text"), ("Verdict", "text"), ("Scans", "number"),
                ("Records", "number"), ("Time span (UTC)", "key"), ("Sources", "text"), ("Size", "number"),
                ("Faults", "number")]
    cells = []
    for r in rows:
        why = ('<br><span class="note">%s</span>' % esc(r["reason"])) if r.get("reason") else ""
        cells.append([td(str(r["number"]), r["number"], True),
                      td('<a href="%s">%s</a>' % (r["page"], esc(r["name"])), cls="name"),
                      td(verdict(r["verdict"]) + why, sort=r["verdict"]),
                      td("%d" % r["scans"], r["scans"], True),
                      td("%d" % r["records"], r["records"], True),
                      td(esc(r["span_text"]), r["start"] if r["start"] is not None else "", False),
                      td(esc(r["sources"])),
                      td(size_text(r["size"]), r["size"] if r["size"] is not None else -1, True),
                      td("%d" % r["faults"] if r["faults"] is not None else "\u2013",
                         r["faults"] if r["faults"] is not None else -1, True)])
    body.append(table(headings, cells, sortable=True, ident="files"))
    return document("AVF report: %d files" % len(rows), body, sortable=True)


def _header_list(h: dict[str, Any]) -> str:
    """The global header in brief, from the check's report of it."""
    antennas = h.get("antennas") or []
    items = [("Antennas", "%d: %s" % (len(antennas), esc(", ".join(antennas)))),
             ("Baselines", "%d" % h.get("baselines", 0)),
             ("Channels", "%d" % h.get("channels", 0)),
             ("Samplers", "%d" % h.get("samplers", 0)),
             ("Epoch", "MJD %s (%s)" % (esc(h.get("mjd_ref")), esc(h.get("mjd_ref_iso")))),
             ("Byte order", esc(h.get("byte_order"))),
             ("Record version", "%s (%s)" % (esc(h.get("record_version")), esc(h.get("version")))),
             ("Record length", "%s bytes" % esc(h.get("recl"))),
             ("Integration", "%s s a record" % esc(h.get("integration")))]
    return '<dl class="header">%s</dl>' % "".join("<dt>%s</dt><dd>%s</dd>" % item for item in items)


def _faults(report: dict[str, Any]) -> list[str]:
    """The faults the check found, with their byte offsets and what avfmend does about each, and
    the check's notes and its view of a repair and a merge."""
    faults = report.get("faults") or []
    out = ["<h2>Faults</h2>"]
    if not faults:
        out.append("<p>The check found no fault (%s checked).</p>" % esc(report.get("checked") or "nothing"))
    else:
        rows = [[td("%d" % f["byte_offset"], f["byte_offset"], True),
                 td("%d" % f["record"] if f.get("record") is not None else "\u2013", f.get("record"), True),
                 td(esc(f.get("kind"))), td(esc(f.get("text"))), td(esc(f.get("avfmend"))),
                 td(esc(f.get("recovered")))] for f in faults]
        out.append(table([("Byte offset", "number"), ("Record", "number"), ("Kind", "text"), ("What", "text"),
                          ("What avfmend does", "text"), ("Recovered", "text")], rows, sortable=True,
                         ident="faults"))
    notes = report.get("notes") or []
    if notes:
        out.append("<p>Notes:</p><ul>%s</ul>" % "".join("<li>%s</li>" % esc(n) for n in notes))
    repair = report.get("repair")
    if repair:
        out.append("<p>A repair by avfmend would end with status %s and leave out %s records; the lines it would "
                   "write for the scans:</p>" % (esc(repair.get("status")), esc(repair.get("records_left_out"))))
        rows = [[td("%d" % s.get("scan", 0), s.get("scan"), True), td(esc(s.get("object"))),
                 td("%d" % s.get("records", 0), s.get("records"), True),
                 td("yes" if s.get("recovered") else "no"), td("yes" if s.get("ends_input") else "no")]
                for s in repair.get("scans") or []]
        out.append(table([("Scan", "number"), ("Source", "text"), ("Records", "number"), ("Recovered", "text"),
                          ("Ends the input", "text")], rows, ident="repair"))
    merge = report.get("merge")
    if merge:
        out.append("<p>avfmerge %s</p>" % ("indexes it from its end." if merge.get("indexes") else
                                           "cannot index it from its end: %s." % esc(merge.get("why_not"))))
    return out


def file_page(number: int, name: str, report: dict[str, Any], scans: Sequence[dict[str, Any]],
              size: int | None, problem: str | None = None) -> str:
    """A file's page: its verdict, the header in brief, the table of its scans, its faults and
    what avfmend does about each, and each scan's quick look.

    Parameters
    ----------
    number : int
        The file's number in the report.
    name : str
        Its name, as the report shows it.
    report : dict
        avf.check's report of it.
    scans : sequence of dict
        Its scans: number, object, start and end (text), records (read), lost, gaps, flagged
        (text), image (the quick look's name, or None), alt (its text alternative), left_out
        (the reader's warnings) and error (why there is no quick look, or None).
    size : int or None
        Its size in bytes.
    problem : str or None
        Why its records could not be read, where they could not.

    Returns
    -------
    str
        The page.
    """
    v = report.get("verdict") or "unreadable"
    body = ['<p><a href="index.html">Back to the night</a></p>',
            "<h1>%d. %s</h1>" % (number, esc(name)),
            '<p id="verdict">%s %s</p>' % (verdict(v), esc(size_text(size)))]
    for label, text in (("Why", report.get("reason")), ("Opening it", report.get("open_error")),
                        ("Reading it", problem)):
        if text:
            body.append('<p class="note">%s: %s</p>' % (label, esc(text)))
    if report.get("header"):
        body += ["<h2>Header</h2>", _header_list(report["header"])]
    if scans:
        rows = [[td("%d" % s["number"], s["number"], True), td(esc(s["object"])), td(esc(s["start"])),
                 td(esc(s["end"])), td("%d" % s["records"], s["records"], True),
                 td("%d" % s["lost"], s["lost"], True), td("%d" % s["gaps"], s["gaps"], True),
                 td(esc(s["flagged"]), s.get("flagged_value"), True),
                 td('<a href="#scan-%d">quick look</a>' % s["number"] if s.get("image") else "\u2013")]
                for s in scans]
        body += ["<h2>Scans</h2>",
                 table([("Scan", "number"), ("Source", "text"), ("Start (UTC)", "text"),
                        ("End (UTC)", "text"), ("Records", "number"), ("Lost", "number"),
                        ("Gaps", "number"), ("Flagged", "number"), ("Quick look", "text")], rows, sortable=True,
                       ident="scans")]
    if report.get("status") != 1 or report.get("faults"):
        body += _faults(report)
    if scans:
        body.append("<h2>Quick looks</h2>")
        for s in scans:
            body.append('<section id="scan-%d"><h3>Scan %d: %s</h3>' % (s["number"], s["number"], esc(s["object"])))
            if s.get("image"):
                body.append('<figure><img src="%s" alt="%s"><figcaption>%s</figcaption></figure>' % (
                    s["image"], esc(s["alt"]), esc(s["alt"])))
            if s.get("error"):
                body.append('<p class="note">No quick look: %s</p>' % esc(s["error"]))
            for text in s.get("left_out") or []:
                body.append('<p class="note">The reader: %s</p>' % esc(text))
            body.append("</section>")
    return document("%d. %s: %s" % (number, clean(name), v), body, sortable=True)
