# A web address the program opens: absolute http(s), with no trailing slash
# (the product page is the root, one slash and the page name).
function(tarvolo_check_web_address name value)
  if(NOT value MATCHES "^https?://[A-Za-z0-9.-]+(:[0-9]+)?(/[^ \t\"\\\\]*[^/ \t\"\\\\])?$")
    message(FATAL_ERROR "${name} must be an absolute http(s) address without a trailing slash, not '${value}'")
  endif()
endfunction()

# cmake -DURL=... -P WebAddress.cmake checks one address.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED URL)
  tarvolo_check_web_address(URL "${URL}")
endif()
