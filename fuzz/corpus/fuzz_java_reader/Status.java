package com.example;
public enum Status { Active("a\\n"), DISABLED(2), ;
    private final Object v;
    Status(Object v) { this.v = v; }
    public static final ErrorCode ORDER_NOT_FOUND = new ErrorCode(1_002_003_000, "订单不存在");
}
