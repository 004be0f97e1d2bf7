# Writes the interface page with the hash of its one inline script put into
# its Content-Security-Policy, so that the policy allows that script and no
# other: cmake -DIN=page -DOUT=out -P page_csp.cmake
# The page names the hash by the placeholder PAGE_SCRIPT_SHA256.
file(READ ${IN} page)
string(FIND "${page}" "<script>" open)
string(FIND "${page}" "</script>" close REVERSE)
string(FIND "${page}" "PAGE_SCRIPT_SHA256" mark)
if(open LESS 0 OR close LESS open OR mark LESS 0)
  message(FATAL_ERROR "${IN}: expected one <script> element and the PAGE_SCRIPT_SHA256 placeholder")
endif()
math(EXPR from "${open} + 8")
math(EXPR len "${close} - ${from}")
string(SUBSTRING "${page}" ${from} ${len} script)
string(FIND "${script}" "<script" again)
if(NOT again LESS 0)
  message(FATAL_ERROR "${IN}: more than one <script> element")
endif()
string(SHA256 hex "${script}")

# The 32 bytes of the digest in base64: ten groups of three bytes, then two
# bytes padded with "=".
set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
set(b64 "")
foreach(at RANGE 0 54 6)
  string(SUBSTRING "${hex}" ${at} 6 group)
  math(EXPR v "0x${group}")
  foreach(shift 18 12 6 0)
    math(EXPR c "(${v} >> ${shift}) & 63")
    string(SUBSTRING "${alphabet}" ${c} 1 ch)
    string(APPEND b64 "${ch}")
  endforeach()
endforeach()
string(SUBSTRING "${hex}" 60 4 group)
math(EXPR v "0x${group} << 2")
foreach(shift 12 6 0)
  math(EXPR c "(${v} >> ${shift}) & 63")
  string(SUBSTRING "${alphabet}" ${c} 1 ch)
  string(APPEND b64 "${ch}")
endforeach()
string(APPEND b64 "=")

string(REPLACE "PAGE_SCRIPT_SHA256" "${b64}" page "${page}")
file(WRITE ${OUT} "${page}")
