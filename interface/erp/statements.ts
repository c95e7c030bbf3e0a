// Statements sent through the ERP gateway's generic executor "/httperp/departmentExec". The
// gateway binds the ":NAME" parameters; the text must reach it byte for byte.

/** Procurement review list. */
export const procReviewListStatement = [
  'SET NOCOUNT ON',
  'EXEC SHENH_X03',
  ' @SHENHLX=2',
  ',@SHENHID=:SHID',
  ',@JIGID=:JIGID',
  ',@ZHIYID=:ZHIYID',
  ',@ZHIYMC=:USERNAME',
].join('\n');

/** Approve one procurement document. */
export const procReviewApproveStatement = [
  'EXEC SHENH_X03',
  ' @SHENHLX=4',
  ',@SHENHID=:SHID',
  ',@ZHIYID=:ZHIYID',
  ',@ZHIYMC=:USERNAME',
  ',@SHENHDJBH=:DANJBH',
  ',@SHENHYJ=:SHENHYJ',
].join('\n');

/** The customer-qualification review scheme, sent by its bare name. */
export const custoApproScheme = 'KHZZ_XSJL';

/** One customer's qualification record. */
export const custoApproDetailStatement = [
  'SELECT WANGLDWID,WANGLDWBH,STATE,WANGLDWMC,DIZ,PINYM',
  ',XS,CG,YEWY,FENQ,FENL',
  ',LIANXDZ,FAR,LIANXDH,LIANXSJ,LIANXR,SHOUHR',
  ',SHOUHDZ,SHOUHDH,ZHUANGCSX,FUKFS,SONGHFS,SHUISBH',
  ',KAIHH,KAIHR,KAIHZH,JIANDRQ,JIANDR,XIUGRQ,FORMATTED_ADDRESS,PROVINCE,CITY,DISTRICT,LOCATION',
  ',CSUP_ID,DANGABH',
  ',CAIGWTR,CAIGWTSFZ,CAIGWTXQ',
  ',SHENHER_XSJL,SHENHERQ_XSJL,SHENHERYJ_XSJL',
  ',SHENHER_ZGJL,SHENHERQ_ZGJL,SHENHERYJ_ZGJL',
  ',SHENHER_ZLFZ,SHENHERQ_ZLFZ,SHENHERYJ_ZLFZ',
  ',LIUXBS,BEIZ,SHENGCFW_DX,JINGYFW_DX,FENLBH,FENLMC',
  'FROM INFOWLDW(NOLOCK)',
  "WHERE STATE='H' AND XS='Y'",
  "AND SHENHER_CGJL=''",
  "AND SHENHER_ZGJL=''",
  "AND SHENHER_ZLFZ=''",
  'AND WANGLDWID=:WANGLDWID',
].join('\n');

/** Approve a customer qualification, then raise the ERP reminder. */
export const salesReviewApproveStatement = [
  'DECLARE @RETURN INT,@RETURNMESSAGE VARCHAR(1000)',
  'EXEC SHENH_KHZZ_XSJL ',
  ' @SHENHLX=4',
  ',@SHENHID=:SHID',
  ',@ZHIYID=:ZHIYID',
  ',@ZHIYMC=:USERNAME',
  ',@SHENHDJBH=:DANJBH',
  ',@SHENHYJ=:SHENHYJ',
  ',@RETURN=@RETURN OUTPUT',
  ',@RETURNMESSAGE=@RETURNMESSAGE OUTPUT',
  '',
  'IF @@ERROR = 0 AND @@ROWCOUNT = 1',
  'BEGIN',
  '  EXEC SYS_XIAOXTX_ZHUNB ',
  "   @TIXID='TXZ00000008'",
  '  ,@ZHUJ1=:WANGLDWID',
  '  ,@ZHUJ2=:WANGLDWMC',
  '  ,@ZHUJ3=:KEHSX',
  '  ,@ZHUJ4=:KEHLX',
  '  ,@ZHUJ5=:LIANXR',
  'END',
].join('\n');

// The look-ups of the supply billing page and of the 一药城 match path, sent through the gateway's
// "/httperp/getSalesBillData" as the query parameters `sql` and `title`; their parameters travel
// apart, in the body. The texts are constants: input never becomes part of them.
export interface SalesBillStatement {
  title: string;
  sql: string;
}

export const salesBillStatements = {
  findUniqueStore: {
    title: "zq查找唯一门店信息",
    sql: "DECLARE @VALUE VARCHAR(100),@JIGID VARCHAR(11),@HUOZID VARCHAR(11)\rSET @VALUE = :WANGLDWBH\rSET @JIGID=:JIGID\rSET @HUOZID=:HUOZID\r\rEXEC DBO.SYS_SEARCH_INFOWLDW \r@VALUE=@VALUE,\r@WANGLDWLX='X03',\r@JIGID=@JIGID,\r@HUOZID=@HUOZID,\r@ZHIYID=:ZHIYID",
  },
  fetchWeitData: {
    title: "zq获取WEITData",
    sql: "EXEC SYS_SEARCH_INFOWLDW_WEITS\r @WANGLDWLX='客商'\r,@WANGLDWID=:WANGLDWID",
  },
  fetchReceivables: {
    title: "zq获取应收金额",
    sql: "EXEC SYS_SEARCH_YEWY \r@DANJLX=:DANJLX,\r@VALUE=:YEWY,\r@JIGID=:JIGID",
  },
  fetchCustomerHints: {
    title: "zq获取客商提示信息",
    sql: "EXEC SYS_CHECKGSP_DANJ\r@WANGLDWID=:WANGLDWID,\r@DANJLX=:DANJLX,\r@JIGID=:JIGID,\r@HUOZID=:HUOZID,\r@JINGYFW_DX=:JINGYFW_DX,\r@SHENGCFW_DX=:SHENGCFW_DX,\r@WEITSID=:WEITSID,\r@WANGLDWBH=:WANGLDWBH,\r@WANGLDWMC=:WANGLDWMC,\r@XS='Y'",
  },
  fetchCustomerDebt: {
    title: "zq获取客商欠款金额",
    sql: "EXEC SYS_SEARCH_ZIX \r@WANGLDWID=:WANGLDWID,\r@YEWYID=:YEWYID",
  },
  fetchCreditPeriod: {
    title: "zq获取客商信贷期",
    sql: "DECLARE @KEH_ZHANGLTS INT,@KEH_XINDQ INT\rSET @KEH_ZHANGLTS=:KEH_ZHANGLTS\rSET @KEH_XINDQ=:KEH_XINDQ\r\rIF @KEH_ZHANGLTS>ISNULL(@KEH_XINDQ,0) AND ISNULL(@KEH_XINDQ,0)<>0\rBEGIN\r\tRAISERROR('客户信贷超期',16,1) \r\tRETURN\rEND\rELSE \rBEGIN\rSELECT  @KEH_XINDQ AS KEH_XINDQ\rEND",
  },
  fetchDocumentItems: {
    title: "zq获取单据详情",
    sql: "EXEC SYS_SEARCH_INFOSP_X03 \r @DANJLX=:HZ.DANJLX\r,@VALUE=:SHANGPMC\r,@WANGLDWID=:HZ.WANGLDWID\r,@WEITSID=:HZ.WEITSID\r,@BUMMC=:HZ.BUMMC\r,@T_ZHONGY=:HZ.T_ZHONGY\r,@T_XIY=:HZ.T_XIY\r,@JIGID=:HZ.JIGID\r,@HUOZID=:HZ.HUOZID\r,@DEFAULT_HSHJ=:HZ.DEFAULT_HSHJ\r,@ZHIYID=:HZ.ZHIYID \r,@T_KUCSL='N'\r,@IS_LPZ=:HZ.IS_LPZ",
  },
  fetchProductDetails: {
    title: "zq获取商品详情",
    sql: "EXEC SYS_SEARCH_INFOSP_ZCX_X03\r @SHANGPID=:SHANGPID\r,@WANGLDWID=:WANGLDWID\r,@ZHIYID=:ZHIYID\r,@JIGID=:JIGID\r,@XIANL_DC=:XIANL_DC",
  },
  fetchProductByNumber: {
    title: "zq根据商品编号, 获取商品详情",
    sql: "DECLARE @VALUE VARCHAR(50)\rSET @VALUE =:SHANGPBH\rEXEC SYS_SEARCH_INFOSP @DANJLX='BB002',@VALUE=@VALUE,@JIGID=:JIGID,@HUOZID=''",
  },
  fetchProductBatches: {
    title: "zq根据商品编号, 获取批次数据",
    sql: "DECLARE\n@SHANGPBH VARCHAR(50)=''\n,@SHANGPMC VARCHAR(200)=''\n,@SHENGCCJ VARCHAR(200)=''\n,@PIZWH VARCHAR(100)=''\n,@KUQMC VARCHAR(200)=''\n,@JIAWMC VARCHAR(50)=''\n,@LEIB VARCHAR(50)=''\n,@SHANGPLX VARCHAR(50)=''\n,@BIAOS VARCHAR(50)=''\n,@CAIGY VARCHAR(50)='' \n,@IS_LKCCX VARCHAR(200)=''\n,@SHANGPGG VARCHAR(100)=''\n,@JINGYFW VARCHAR(50)=''\n,@CUNCMS VARCHAR(50)=''\n,@WANGLDWMC VARCHAR(200)=''\n,@KAISRQ VARCHAR(10)=''\n,@JIEZRQ VARCHAR(10)=''\n,@ZHIYID VARCHAR(50)=''\n\nSET @SHANGPBH=:SHANGPBH\nSET @SHANGPMC=:SHANGPMC\nSET @SHENGCCJ=:SHENGCCJ\nSET @PIZWH=:PIZWH\nSET @KUQMC=:KUQMC\nSET @JIAWMC=:JIAWMC\nSET @LEIB=:LEIB\nSET @SHANGPLX=:SHANGPLX \nSET @BIAOS=:BIAOS\nSET @CAIGY=:CAIGY\nSET @IS_LKCCX=:IS_LKCCX\nSET @SHANGPGG=:SHANGPGG\nSET @JINGYFW=:JINGYFW\nSET @CUNCMS=:CUNCMS\nSET @WANGLDWMC=:WANGLDWMC\nSET @KAISRQ=:KAISRQ\nSET @JIEZRQ=:JIEZRQ\nSET @ZHIYID=:ZHIYID\n\n\nEXEC QUERY_BB002_BB002_01\n@SHANGPBH=@SHANGPBH\n,@SHANGPMC=@SHANGPMC\n,@SHENGCCJ=@SHENGCCJ\n,@PIZWH=@PIZWH\n,@KUQMC=@KUQMC\n,@JIAWMC=@JIAWMC\n,@LEIB=@LEIB\n,@SHANGPLX=@SHANGPLX\n,@BIAOS=@BIAOS \n,@CAIGY=@CAIGY\n,@IS_LKCCX=@IS_LKCCX\n,@SHANGPGG=@SHANGPGG\n,@JINGYFW=@JINGYFW\n,@CUNCMS=@CUNCMS\n,@WANGLDWMC=@WANGLDWMC\n,@KAISRQ=@KAISRQ\n,@JIEZRQ=@JIEZRQ\n,@ZHIYID=@ZHIYID",
  },
} as const satisfies Record<string, SalesBillStatement>;

export type SalesBillLookup = keyof typeof salesBillStatements;
