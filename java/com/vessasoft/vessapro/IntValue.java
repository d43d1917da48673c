// An integer out-parameter of the call class's natives.
package com.vessasoft.vessapro;

public class IntValue {
  public long value;

  public IntValue() {}

  public IntValue(long value) {
    this.value = value;
  }
}
