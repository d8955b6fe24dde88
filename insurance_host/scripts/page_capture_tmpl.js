// The read-only table-reading script: the tables of the main document, and their rows mapped to
// the wanted headers. The host replaces the one placeholder with a JSON list of headers.
var wantHeaders = want_headers_json;
return {
    tables: extractTables(),
    mapped: wantHeaders && wantHeaders.length ? mapTable(wantHeaders) : [],
    url: String(location.href || '')
};
