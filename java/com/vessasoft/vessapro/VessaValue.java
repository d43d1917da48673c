// A text record of the C module interface as Java sees it: a name, a data
// text and a four-character type code (or a sort order or operator code).
package com.vessasoft.vessapro;

public class VessaValue {
  public String name;
  public String data;
  public int type;

  public VessaValue() {}

  public VessaValue(String name, String data, int type) {
    this.name = name;
    this.data = data;
    this.type = type;
  }
}
