// One data-source action as Java sees it: nativeRef holds the address of
// the C interface's request (0 when there is none), and each native reads
// or writes that request. Every native answers a result code: 0 for
// success, else a code of the C interface or of the bridge.
package com.vessasoft.vessapro;

public class VessaCall {
  public long nativeRef;

  public VessaCall() {}

  public native int setResultCode(int code);
  public native int setResultMessage(String message);
  public native int addDataSourceResult(String name);
  public native int getDataSourceName(VessaValue name, IntValue flag, VessaValue auth);
  public native int getTableName(VessaValue table);
  public native int getSchemaName(VessaValue schema);
  public native int getDataHost(VessaValue host, VessaValue auth);
  public native int getDataHost(VessaValue host, VessaValue auth, VessaValue schema);
  public native int getDataHostID(IntValue id);
  public native int getSkipRows(IntValue rows);
  public native int getMaxRows(IntValue rows);
  public native int getRowID(IntValue id);
  public native int setRowID(int id);
  public native int getPrimaryKeyColumn(VessaValue column);
  public native int getPrimaryKeyColumn2(int index, VessaValue column);
  public native int getInputColumnCount(IntValue count);
  public native int getSortColumnCount(IntValue count);
  public native int getInputColumn(int index, VessaValue column);
  public native int getSortColumn(int index, VessaValue column);
  public native int findInputColumn(String name, VessaValue column);
  public native int getLogicalOp(IntValue op);
  public native int getReturnColumnCount(IntValue count);
  public native int getReturnColumn(int index, VessaValue column);
  public native int addColumnInfo(String name, int nullable, int type, int protection);
  public native int addColumnInfo2(String name, int nullable, int type, int protection, String[] values);
  public native int addResultRow(String[] fields);
  public native int addResultRow(byte[][] fields);
  public native int setNumRowsFound(int count);
  public native int getDataSourceModuleName(VessaValue name);
  public native Object getDSConnection();
  public native int setDSConnection(Object connection);
  public native int setActionStatement(String statement);
  public native int getIsStatementOnly();
}
