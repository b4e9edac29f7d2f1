# Writes a document as the package installs it: every document lies in one
# folder there (share/doc/zarnupdate), compressed, and the licence is the
# copyright file, so the links between them are made to name those files.
#   cmake -DIN=<source .md> -DOUT=<file to write> -P installed-doc.cmake
file(READ "${IN}" text)
# [doc/journal-format.md](doc/journal-format.md) -> [journal-format.md.gz](journal-format.md.gz);
# the same for ../README.md and for links with an anchor.
foreach(folder "../" "doc/")
  string(REPLACE "](${folder}" "](" text "${text}")
  string(REPLACE "[${folder}" "[" text "${text}")
endforeach()
string(REGEX REPLACE "\\]\\(([A-Za-z0-9_-]+)\\.md" "](\\1.md.gz" text "${text}")
string(REGEX REPLACE "\\[([A-Za-z0-9_-]+)\\.md\\]" "[\\1.md.gz]" text "${text}")
string(REPLACE "[LICENSE](LICENSE)" "[copyright](copyright)" text "${text}")
file(WRITE "${OUT}" "${text}")
