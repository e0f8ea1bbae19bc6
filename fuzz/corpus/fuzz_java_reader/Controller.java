package com.example.order.controller;

import org.springframework.web.bind.annotation.*;

/** Orders. */
@Tag(name = "order class Management")
@RestController
@RequestMapping(value = {"/admin-api/order"}, produces = "application/json")
public class OrderController extends BaseController<Order> implements Api {
    private static final String PREFIX = "/x";
    @NotNull(message = "id \"required\"") @Size(min = 1, max = 64, groups = {Create.class})
    private Long id;
    private int a, b;
    private String names[];
    private List<Map<String, Integer>> items = new ArrayList<>();

    @PostMapping(PREFIX + "/create")
    public CommonResult<Long> create(@Valid @RequestBody OrderCreateReqVO req) {
        class Local { int x; }
        return success(service.create(req, '}', "{"));
    }
}
