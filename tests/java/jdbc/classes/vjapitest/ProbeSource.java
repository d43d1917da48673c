// A Java data source that reports what the call class's natives answer.
// TableNames gives one "check: result" line per native case; ExecSQL fails
// with the statement's name and data in its message; Tickle throws after
// setting a message; Info keeps its call object and connections for the
// next action to look at; CloseConnection closes nothing.
package vjapitest;

import com.vessasoft.jdbc.JDBCDataSource;
import com.vessasoft.vessapro.IntValue;
import com.vessasoft.vessapro.VessaCall;
import com.vessasoft.vessapro.VessaValue;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.lang.ref.WeakReference;

public class ProbeSource extends JDBCDataSource {
  static VessaCall kept;
  static WeakReference<Object> replaced, stored;
  static final ByteArrayOutputStream printed = new ByteArrayOutputStream();

  // Registers this source and three that must not register, and catches
  // what the VM prints of exceptions so that a case can ask for it.
  public static void registerAll() {
    catchPrinted();
    ProbeSource source = new ProbeSource();
    source.registerJDBCModule("probe", "action", 0);
    source.registerJDBCModule("nomethod", "missing", 0);
    source.registerJDBCModule("badsignature", "wrongSignature", 0);
    source.registerJDBCModule(null, "action", 0);
  }

  public static void catchPrinted() { System.setErr(new PrintStream(printed, true)); }

  public static String printedText() { return printed.toString(); }

  public int wrongSignature(VessaCall call, int action) { return 0; }

  public int action(VessaCall call, int action, VessaValue value) {
    switch (action) {
      case 4: return report(call);
      case 9: {
        kept = call;
        Object first = new Object(), second = new Object();
        replaced = new WeakReference<>(first);
        stored = new WeakReference<>(second);
        call.setDSConnection(first);
        call.setDSConnection(second);
        return 0;
      }
      case 10:
        call.setResultMessage("name=" + value.name + " data=" + value.data + " same=" + (value.name == value.data));
        return -5;
      case 14:
        call.setResultMessage("thrown after");
        throw new IllegalStateException("probe failure");
      default:
        return 0;
    }
  }

  // One line of the report; a NUL would end the result's text.
  private static void line(VessaCall call, String check, Object result) {
    call.addDataSourceResult((check + ": " + result).replace("\0", "<NUL>"));
  }

  private static void collect() {
    for (int i = 0; i < 5; ++i) System.gc();
  }

  private int report(VessaCall call) {
    VessaCall none = new VessaCall();
    VessaValue v = new VessaValue();
    IntValue n = new IntValue();
    String[] row = {"x"};
    int[] codes = {
      none.setResultCode(0), none.setResultMessage("m"), none.addDataSourceResult("r"),
      none.getDataSourceName(v, n, v), none.getTableName(v), none.getSchemaName(v), none.getDataHost(v, v),
      none.getDataHost(v, v, v), none.getDataHostID(n), none.getSkipRows(n), none.getMaxRows(n), none.getRowID(n),
      none.setRowID(1), none.getPrimaryKeyColumn(v), none.getPrimaryKeyColumn2(0, v), none.getInputColumnCount(n),
      none.getSortColumnCount(n), none.getInputColumn(0, v), none.getSortColumn(0, v), none.findInputColumn("c", v),
      none.getLogicalOp(n), none.getReturnColumnCount(n), none.getReturnColumn(0, v), none.addColumnInfo("c", 1, 0, 0),
      none.addColumnInfo2("c", 1, 0, 0, row), none.addResultRow(row), none.addResultRow(new byte[][] {{1}}),
      none.setNumRowsFound(1), none.getDataSourceModuleName(v), none.setDSConnection(v),
      none.setActionStatement("s"), none.getIsStatementOnly()};
    int noRequest = 0;
    for (int code : codes) noRequest += code == -11000 ? 1 : 0;
    line(call, "natives without a request answering -11000", noRequest + " of " + codes.length);
    line(call, "getDSConnection without a request", none.getDSConnection());
    line(call, "a call kept from an earlier action", kept == null ? "none" : kept.setRowID(1));
    collect();
    line(call, "a replaced connection released", replaced == null ? "none" : replaced.get() == null);
    line(call, "a connection stored until CloseConnection released", stored == null ? "none" : stored.get() == null);
    line(call, "getTableName(null)", call.getTableName(null));
    line(call, "getMaxRows(null)", call.getMaxRows(null));
    line(call, "findInputColumn(null, value)", call.findInputColumn(null, v));
    line(call, "setResultCode", call.setResultCode(7));
    line(call, "getIsStatementOnly", call.getIsStatementOnly());
    VessaValue table = new VessaValue("kept", null, 0);
    line(call, "getTableName", call.getTableName(table) + " " + table.name + " " + table.data);
    IntValue rows = new IntValue(-2);
    line(call, "getMaxRows", call.getMaxRows(rows) + " " + rows.value);
    IntValue count = new IntValue();
    call.getInputColumnCount(count);
    line(call, "getInputColumnCount", count.value);
    VessaValue column = new VessaValue();
    for (int i = 0; i < count.value; ++i) {
      line(call, "getInputColumn " + i, call.getInputColumn(i, column) + " " + column.name + " " + column.data + " "
           + Integer.toHexString(column.type) + " " + column.data.codePointCount(0, column.data.length()));
    }
    line(call, "findInputColumn", call.findInputColumn("second", column) + " " + column.data);
    line(call, "addColumnInfo outside ISO-8859-1", call.addColumnInfo("\u0100b", 1, 0x54455854, 0x6E6F6E65));
    line(call, "addColumnInfo2", call.addColumnInfo2("c2", 1, 0x54455854, 0x6E6F6E65, new String[] {"p", null}));
    line(call, "addResultRow of one field", call.addResultRow(new String[] {"one"}));
    line(call, "addResultRow of three fields", call.addResultRow(new String[] {"x", "y", "z"}));
    line(call, "addResultRow with a null field", call.addResultRow(new String[] {null, "\uD83D\uDE00"}));
    line(call, "addResultRow of bytes", call.addResultRow(new byte[][] {{65, 0, 66}, null}));
    line(call, "setNumRowsFound", call.setNumRowsFound(3));
    VessaValue module = new VessaValue("kept", null, 0);
    line(call, "getDataSourceModuleName", call.getDataSourceModuleName(module) + " " + module.name + " " + module.data);
    return 0;
  }
}
