// A data source over one JDBC URL: ExecSQL (its placeholders bound from
// the input columns' values, in order), TableNames (outside the
// information schema), Tickle and
// CloseConnection. The open connection is the request's connection object,
// kept between the actions of one connection; other actions are refused.
package com.vessasoft.jdbc;

import com.vessasoft.vessapro.IntValue;
import com.vessasoft.vessapro.VessaCall;
import com.vessasoft.vessapro.VessaValue;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CharsetEncoder;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.Types;

public class GenericJDBCDataSource extends JDBCDataSource {
  static final int kExecSQL = 10, kTableNames = 4, kCloseConnection = 13, kTickle = 14;
  static final int kUnsupported = -9956, kSQLFailed = -9950;
  static final int kText = 0x54455854, kInteger = 0x6C6F6E67, kDecimal = 0x646F7562, kBlob = 0x626C6F62;
  static final int kNoProtection = 0x6E6F6E65;
  static final byte[] kReplacement = {(byte) 0xEF, (byte) 0xBF, (byte) 0xBD};

  private final String url, user, password;

  public GenericJDBCDataSource(String url, String user, String password) {
    this.url = url;
    this.user = user;
    this.password = password;
  }

  public int action(VessaCall call, int action, VessaValue value) {
    try {
      switch (action) {
        case kExecSQL: return execSQL(call, value.data);
        case kTableNames: return tableNames(call);
        case kTickle: return connection(call).isValid(5) ? 0 : kSQLFailed;
        case kCloseConnection: return close(call);
        default:
          call.setResultMessage("Action not supported");
          return kUnsupported;
      }
    } catch (SQLException e) {
      call.setResultMessage(e.getSQLState() + " " + e.getMessage());
      return kSQLFailed;
    }
  }

  private Connection connection(VessaCall call) throws SQLException {
    Object kept = call.getDSConnection();
    if (kept instanceof Connection) return (Connection) kept;
    Connection made = DriverManager.getConnection(url, user, password);
    call.setDSConnection(made);
    return made;
  }

  private int close(VessaCall call) throws SQLException {
    Object kept = call.getDSConnection();
    if (kept instanceof Connection) ((Connection) kept).close();
    return 0;
  }

  private int tableNames(VessaCall call) throws SQLException {
    try (ResultSet tables = connection(call).getMetaData().getTables(null, null, "%", new String[] {"TABLE"})) {
      while (tables.next())
        if (!"INFORMATION_SCHEMA".equalsIgnoreCase(tables.getString("TABLE_SCHEM")))
          call.addDataSourceResult(tables.getString("TABLE_NAME"));
    }
    return 0;
  }

  private static int typeOf(int sqlType) {
    switch (sqlType) {
      case Types.TINYINT: case Types.SMALLINT: case Types.INTEGER: case Types.BIGINT: case Types.BOOLEAN:
      case Types.BIT:
        return kInteger;
      case Types.REAL: case Types.FLOAT: case Types.DOUBLE: case Types.DECIMAL: case Types.NUMERIC:
        return kDecimal;
      case Types.BINARY: case Types.VARBINARY: case Types.LONGVARBINARY: case Types.BLOB:
        return kBlob;
      default:
        return kText;
    }
  }

  // A text as UTF-8 by the encoder of one result, as the bridge encodes a
  // row of strings: an unpaired surrogate as U+FFFD; null stays null.
  private static byte[] utf8(CharsetEncoder encoder, String text) throws SQLException {
    if (text == null) return null;
    try {
      ByteBuffer encoded = encoder.encode(CharBuffer.wrap(text));
      byte[] bytes = new byte[encoded.remaining()];
      encoded.get(bytes);
      return bytes;
    } catch (CharacterCodingException e) {
      throw new SQLException(e);
    }
  }

  private static byte[] truthOf(ResultSet rows, int column) throws SQLException {
    boolean value = rows.getBoolean(column);
    return rows.wasNull() ? null : new byte[] {(byte) (value ? '1' : '0')};
  }

  private int execSQL(VessaCall call, String sql) throws SQLException {
    if (sql == null) sql = "";
    try (PreparedStatement statement = connection(call).prepareStatement(sql)) {
      IntValue count = new IntValue();
      call.getInputColumnCount(count);
      VessaValue column = new VessaValue(null, null, 0);
      for (int i = 0; i < count.value; ++i) {
        column.data = null;
        call.getInputColumn(i, column);
        statement.setString(i + 1, column.data);
      }
      if (!statement.execute()) {
        call.setNumRowsFound(statement.getUpdateCount());
        return 0;
      }
      try (ResultSet rows = statement.getResultSet()) {
        ResultSetMetaData meta = rows.getMetaData();
        int columns = meta.getColumnCount();
        for (int c = 1; c <= columns; ++c)
          call.addColumnInfo(meta.getColumnLabel(c), meta.isNullable(c) == ResultSetMetaData.columnNoNulls ? 0 : 1,
                             typeOf(meta.getColumnType(c)), kNoProtection);
        // Binary columns go as their bytes, which no text would carry, and
        // truth values as 1 or 0: their text, such as TRUE, reads as no
        // integer.
        boolean[] binary = new boolean[columns], truth = new boolean[columns];
        for (int c = 1; c <= columns; ++c) {
          binary[c - 1] = typeOf(meta.getColumnType(c)) == kBlob;
          truth[c - 1] = meta.getColumnType(c) == Types.BOOLEAN;
        }
        CharsetEncoder encoder = StandardCharsets.UTF_8.newEncoder()
                                     .onMalformedInput(CodingErrorAction.REPLACE)
                                     .replaceWith(kReplacement);
        int found = 0;
        byte[][] fields = new byte[columns][];
        while (rows.next()) {
          for (int c = 1; c <= columns; ++c)
            fields[c - 1] = binary[c - 1] ? rows.getBytes(c)
                            : truth[c - 1] ? truthOf(rows, c)
                                           : utf8(encoder, rows.getString(c));
          int code = call.addResultRow(fields);
          if (code != 0) return code;
          ++found;
        }
        call.setNumRowsFound(found);
      }
    }
    return 0;
  }
}
