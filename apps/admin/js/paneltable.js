// The table of a list panel: a grid of the grid library over one list
// endpoint's admin result set, wrapped in the object the panel keeps in its
// global (gUsersDataTable and the others). Every panel builds its table
// with adminPanelTable and calls the object's members; nothing here knows
// a panel.
//
// adminPanelTable(spec) answers the table object. spec holds:
//   root     the panel box ("#admin-users"), whose pager the query uses
//   table    the container the grid is made in ("#admin-users-table")
//   url      the listing endpoint
//   columns  the grid's column models (name, label, width, resizable,
//            classes, formatter, editable, edittype, editoptions)
//   filter   function(table): the filter part of the query, each
//            parameter followed by "&"; it is kept in table._request
//   query    optional function(table): the whole query after "?" instead
//            of the pager string, "&" and the filter part (a panel that
//            pages with parameters of its own)
//   key      optional: the row member that identifies a row, "id" unless
//            given; the row's id in the grid is adminRowId of it
//   parse    optional function(row): changes each answered row before the
//            grid reads it (a status "Y" made "Enabled", say)
//   save     optional function(table, record, column, value, old): an
//            editor saved value into the column of record (old: the value
//            before the edit)
//   remove   optional function(table, record): a delete column comes first,
//            an empty cell of the minus button whose click calls remove
//   loadNow  true: the grid loads at once with no query at all; else it
//            starts empty and loads at the first vsRefresh
// The table object's members:
//   grid               the grid's table element (jQuery)
//   vsRefresh()        reloads the current page with the panel's query
//   vsRecord(rowid)    the answered row of that grid row id, as parse
//                      left it
//   vsLiveFilter(el)   each key in el refreshes 750 ms after the last one
//   vsPost(url, data, success, headers)   a change request (POST) with
//                      the headers given; success, else vsRefresh, runs
//                      when it succeeds; a failure refreshes and alerts
//                      "Failed: " status, blank, text
//   vsDelete(url, data, question)    confirm(question), then the change
//                      request as a delete (POST with the method override)
//   vsShow(reply)      shows a list answer the panel fetched itself (a
//                      POST, say) as if the grid had loaded it
//   _request, _liveTimeout           the last filter part, the live timer
// The grid shows answered text as text (autoencode); only formatters draw
// markup, so a formatter must escape what it takes from a row.
function adminPanelTable(spec) {
  var container = $(spec.table), grid = $("<table/>").attr("id", container.attr("id") + "-grid");
  container.empty().append(grid);
  var key = spec.key || "id";
  var table = {grid: grid, _request: "", _liveTimeout: null, _records: {}, _loading: false, _pending: false};

  table.vsRecord = function(rowid) {
    return table._records[String(rowid)];
  };
  // A refresh asked for while one is under way runs after it, so the last
  // query asked for is the one shown.
  table.vsRefresh = function() {
    if (table._loading) {
      table._pending = true;
      return;
    }
    table._request = spec.filter ? spec.filter(table) : "";
    load(spec.url + "?" + (spec.query ? spec.query(table) : adminGetPaginationQString($(spec.root)) + "&" + table._request));
  };
  table.vsLiveFilter = function(element) {
    $(element).on("keyup", function() {
      clearTimeout(table._liveTimeout);
      table._liveTimeout = setTimeout(function() {
        table._liveTimeout = null;
        table.vsRefresh();
      }, 750);
    });
  };
  table.vsPost = function(url, data, success, headers) {
    $.ajax({type: "POST", url: url, data: data, cache: false, dataType: "text", headers: headers || {},
      success: function() {
        if (success) {
          success();
        } else {
          table.vsRefresh();
        }
      },
      error: function(request) {
        table.vsRefresh();
        alert("Failed: " + request.status + " " + request.responseText);
      }});
  };
  table.vsDelete = function(url, data, question) {
    if (confirm(question)) {
      table.vsPost(url, data, null, {"X-HTTP-Method-Override": "DELETE"});
    }
  };

  // The grid calls loadComplete and loadError before it ends its request,
  // and ignores a reload until then: the refresh waiting for this one runs
  // after, or it would be dropped and every later one wait behind it.
  function finished() {
    table._loading = false;
    if (table._pending) {
      table._pending = false;
      setTimeout(table.vsRefresh, 0);
    }
  }
  function load(url) {
    table._loading = true;
    grid.jqGrid("setGridParam", {datatype: "json", url: url}).trigger("reloadGrid");
  }
  table.vsShow = function(reply) {
    process(reply);
    grid.jqGrid("setGridParam", {datatype: "jsonstring", datastr: reply}).trigger("reloadGrid");
  };

  function resultSet(data) {
    return data && data.ResultSet ? data.ResultSet : null;
  }

  function process(data) {
    var set = resultSet(data);
    if (!set) {
      return;
    }
    adminSetPaginationDisplay($(spec.root), set);
    if (set.error_code !== undefined) {
      alert(set.error_msg);
    }
    table._records = {};
    $.each(set.Result || [], function(i, row) {
      if (spec.parse) {
        spec.parse(row);
      }
      row._rowid = adminRowId(row[key]);
      table._records[row._rowid] = row;
    });
  }

  var deleteColumn = {name: "Delete", label: "\u2326", width: 34, fixed: true, resizable: false,
    classes: "admin-button-minus", formatter: function() { return ""; }};
  grid.on("click", "td.admin-button-minus", function() {
    var record = table.vsRecord($(this).closest("tr").attr("id"));
    if (record) {
      spec.remove(table, record);
    }
    return false;
  });
  var nulls = {page: null, rows: null, sort: null, order: null, search: null, nd: null, npage: null,
    totalrows: null};
  grid.jqGrid({
    datatype: "local",
    data: [],
    url: spec.url,
    mtype: "GET",
    prmNames: nulls,
    ajaxGridOptions: {cache: false},
    jsonReader: {
      root: function(data) { var set = resultSet(data); return set && set.Result ? set.Result : []; },
      page: function() { return 1; },
      total: function() { return 1; },
      records: function(data) { var set = resultSet(data); return set ? set.totalResultsAvailable : 0; },
      repeatitems: false,
      id: "_rowid"
    },
    colModel: spec.remove ? [deleteColumn].concat(spec.columns) : spec.columns,
    cmTemplate: {sortable: false},
    autoencode: true,
    rowNum: 100000,
    maxRowNum: 100000,
    height: "auto",
    autowidth: true,
    shrinkToFit: true,
    cellEdit: true,
    cellsubmit: "clientArray",
    beforeProcessing: process,
    loadComplete: function() {
      if (grid.jqGrid("getGridParam", "datatype") === "json") {
        finished();
      }
    },
    loadError: finished,
    afterSaveCell: function(rowid, name, value) {
      var record = table.vsRecord(rowid);
      if (!record) {
        return;
      }
      var old = record[name];
      record[name] = value;
      if (spec.save) {
        spec.save(table, record, name, value, old);
      }
    }
  });
  grid.on("mouseover", "td", function(event) {
    highlightEditableCell.call(grid[0], event);
  }).on("mouseout", "td", function() {
    $(this).removeClass("ui-state-highlight");
  });
  if (spec.loadNow) {
    load(spec.url);
  }
  return table;
}

// The grid's id of a row whose key is value. The grid writes a row's id
// into its markup as it is, inside single quotes, where the browser reads
// character references: "%", "'" and "&" are written "%25", "%27" and
// "%26", so that a key such as an email's id_site can neither end the
// attribute nor read back as another id, and keys without them stay ids.
function adminRowId(value) {
  return String(value).replace(/[%'&]/g, function(c) { return "%" + c.charCodeAt(0).toString(16).toUpperCase(); });
}

// A status cell's text: "Enabled" for the stored "Y", else "Disabled".
function adminStatusText(value) {
  return value === "Y" ? "Enabled" : "Disabled";
}

// The stored status a status cell's text stands for.
function adminStatusFlag(text) {
  return text === "Enabled" ? "Y" : "N";
}

// "1 Group", "0 Groups", "3 Users": a count followed by its word, with an
// "s" unless the count is 1.
function adminCountText(count, word) {
  return count + " " + word + (count === 1 ? "" : "s");
}

// The column model of a status column: a select of "Enabled" and
// "Disabled" that saves as soon as a choice is made.
function adminStatusColumn(name) {
  return {name: name, label: "Status", resizable: false, classes: "field-status", editable: true,
    edittype: "select", editoptions: {value: "Enabled:Enabled;Disabled:Disabled", dataEvents: [{type: "change",
      fn: function() {
        var grid = $(this).closest("table.ui-jqgrid-btable");
        grid.jqGrid("saveCell", grid.jqGrid("getGridParam", "iRow"), grid.jqGrid("getGridParam", "iCol"));
      }}]}};
}
