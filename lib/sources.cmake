# The format library's sources, folder by folder, lowest layer first: the
# format itself, record input and output, the engines, the report and the
# programs' lines. A folder includes only its own headers and those of the
# folders before it (tests/packaging/layers.sh checks it).
set(AVF_LAYERS format io engine report)
set(AVF_SOURCES
    format/bigbuf.cpp
    format/byteorder.cpp
    format/calendar.cpp
    format/corrgen.cpp
    format/corrtext.cpp
    format/corrversions.cpp
    format/diag.cpp
    format/error.cpp
    format/hdrcmp.cpp
    format/hdrdiff.cpp
    format/hdrread.cpp
    format/hdrwrite.cpp
    format/keywords.cpp
    format/layout.cpp
    format/recstream.cpp
    format/salvage.cpp
    format/scancounts.cpp
    format/signature.cpp
    format/textf.cpp
    format/version.cpp
    io/output.cpp
    io/gather.cpp
    io/pipeline.cpp
    io/reasons.cpp
    io/recio.cpp
    engine/check.cpp
    engine/index.cpp
    engine/reader.cpp
    engine/mend.cpp
    engine/merge.cpp
    engine/run.cpp
    engine/start.cpp
    report/lines.cpp
    report/report.cpp
    report/value.cpp
)
# What a program of its own includes, as <avf/NAME>: the file model and its
# functions, the message channel, the error of the path-based calls, the
# handle on a file, the output, the engines, the repair and the merge on
# paths, the check and its report. The rest (record window and pipeline, large buffers, the programs'
# lines, the library's helpers) is internal and not installed.
set(AVF_PUBLIC_HEADERS
    format/avf.h
    format/newcorr.h
    format/diag.h
    format/error.h
    io/output.h
    engine/mend.h
    engine/merge.h
    engine/run.h
    io/gather.h
    engine/index.h
    engine/reader.h
    engine/check.h
    report/report.h
    report/value.h
)
