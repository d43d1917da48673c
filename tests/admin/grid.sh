#!/bin/sh
# The grid adapter of the admin app's application script, called by a page
# of the web root on the shared web stack: jqgrid_params on paging and
# sorting requests, jqgrid_records on given rows and on a current result
# set (pages counted rounded up, at least one), and its failures.
# Usage: grid.sh STACK_DIR
stack=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$stack/stack.env"
root=$(dirname "$WEB_HOME")/root
# The page: jqgrid_params with the defaults the query's m, sf and so give
# (each only when sent), or, for c, one call of jqgrid_records; a failure
# answered as its code and message.
cat >"$root/grid.vessa" <<'VESSA'
define grid_given(name::string) => (action_param(#name, -count) > 0 ? action_param(#name) | void)
define grid_set(found::integer, shown::integer, size::integer) => {
  local(s = record_set)
  #s->fields = array('x')
  #s->rows = array(array(7))
  #s->found = #found
  #s->shownLast = #shown
  #s->maxrecords = #size
  return #s
}
define grid_counts(reply::map) => #reply->find('totalrecords') + ' ' + #reply->find('currpage') + ' ' + #reply->find('totalpages')
local(out = '')
protect => {
  handle => {
    if(error_code != 0) => {
      #out = 'error ' + error_code + ' ' + error_msg
    }
  }
  match(action_param('c')) => {
  case('')
    local(words = array())
    jqgrid_params(-maxrecords=grid_given('m'), -sortfield=grid_given('sf'), -sortorder=grid_given('so'))->forEach => {
      #words->insert(#1->name->asString + '=' + #1->value)
    }
    #out = #words->join(' ')
  case('arrays')
    #out = json_serialize(jqgrid_records(-fields=array('a', 'b'), -records=array(array(1, 2), array(3, 4)), -skipencode=true))
  case('text')
    #out = jqgrid_records(-fields=array('a'), -records=array(map('a' = 'q"')))
  case('rows')
    #out = json_serialize(jqgrid_records(-fields=array('a', 'b'), -records=array(map('a' = 1), 'neither', staticarray(5, 6)), -skipencode=1)->find('invdata'))
  case('short')
    jqgrid_records(-fields=array('a', 'b'), -records=array(array(1)))
  case('nofields')
    jqgrid_records(-fields=array(), -records=array())
  case('current')
    // A staticarray of records is not taken: the current set's are.
    record_set_inline(grid_set(integer(action_param('n')), integer(action_param('s')), integer(action_param('z')))) => {
      local(r = jqgrid_records(-records=staticarray(array(1)), -skipencode=true))
      #out = grid_counts(#r) + ' ' + json_serialize(#r->find('invdata'))
    }
  case('none')
    jqgrid_records(-fields=array('a'))
  }
}
return #out
VESSA

while IFS='|' read -r query want; do
  got=$(curl -s -g "$WEB_URL/grid.vessa?$query")
  [ "$got" = "$want" ] || fault "grid.vessa?$query: '$got', expected '$want'"
done <<'EOF'
|maxrecords=100 SkipRecords=0
page=3&rows=25|maxrecords=25 SkipRecords=50
m=ALL&page=2|maxrecords=2147483647 SkipRecords=2147483647
m=50|maxrecords=50 SkipRecords=0
sidx=name&sord=DESC&sf=id|maxrecords=100 SkipRecords=0 sortfield=name sortorder=descending sortfield=id sortorder=ascending
sidx=ID&sf=id&so=desc|maxrecords=100 SkipRecords=0 sortfield=ID sortorder=ascending
sidx=a&sidx=b&sord=desc|maxrecords=100 SkipRecords=0 sortfield=a sortorder=descending sortfield=b sortorder=ascending
sidx=&sf=id&so=Desc|maxrecords=100 SkipRecords=0 sortfield= sortorder=ascending sortfield=id sortorder=descending
rows=many|maxrecords=0 SkipRecords=0
c=arrays|{"currpage":1,"field_names":["a","b"],"invdata":[{"a":1,"b":2},{"a":3,"b":4}],"totalpages":1,"totalrecords":2}
c=text|{"currpage":1,"field_names":["a"],"invdata":[{"a":"q\""}],"totalpages":1,"totalrecords":1}
c=rows|[{"a":1,"b":null},{},{"a":5,"b":6}]
c=short|error -1 Position was out of range: 2 max is 1
c=nofields|error -1 No fields found for [JSON_Records]
c=current&n=20&s=25&z=10|20 3 2 [{"x":7}]
c=current&n=21&s=5&z=10|21 1 3 [{"x":7}]
c=current&n=0&s=0&z=10|0 1 1 [{"x":7}]
c=current&n=20&s=25&z=0|error -9950 Divide by zero
c=none|error -1 No current result set
EOF
exit $failed
