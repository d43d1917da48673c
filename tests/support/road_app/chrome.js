// The chrome page's grid: one cell whose text holds markup.
$("#grid").jqGrid({datatype: "local", autoencode: true, colModel: [{name: "name", label: "Name"}],
  data: [{id: 1, name: "<b>bold</b>"}]});
