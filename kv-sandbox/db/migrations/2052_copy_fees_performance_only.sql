-- Providers set a performance fee only; nothing charges a fee on assets under management,
-- so a fee row of another kind would be a fault.
alter table kv_engine.copy_fee_charges drop constraint if exists copy_fee_charges_kind_check;
alter table kv_engine.copy_fee_charges add constraint copy_fee_charges_kind_check check (kind = 'performance');
